// The application version, given to the updaters, the platform client and the satellite registration.
import packageJson from "../../package.json";

export const APP_VERSION: string = packageJson.version;
