// The application version, given to the updaters, the platform client and the satellite registration, and the
// cloud platform's API base: both build settings of package.json, which the native build reads too (the
// platform's origin is the one https source the page's security policy lets it reach).
import packageJson from "../../package.json";

export const APP_VERSION: string = packageJson.version;
export const PLATFORM_BASE: string = packageJson.config.platformBase;
/** The owner's account portal and the scheme of the application's deep links (the native build's own settings). */
export const ACCOUNT_PORTAL: string = packageJson.config.accountPortal;
export const DEEP_LINK_SCHEME: string = packageJson.config.deepLinkScheme;
/** The online menu's address, which the tables' QR cards lead to. */
export const ONLINE_MENU: string = packageJson.config.onlineMenu;
/** The kitchen web app's address on the internet, which a tablet paired through the cloud opens. */
export const KITCHEN_WEB: string = packageJson.config.kitchenWeb;
