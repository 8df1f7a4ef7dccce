// The display's start: mount, full screen, error reports, a pairing link, then the pairing screen or the board.
import { mount } from "svelte";
import "./src/ui/kitchen.css";
import App from "./src/ui/App.svelte";
import { keepFullscreen } from "./src/fullscreen";
import { handlePairingLink } from "./src/pairing";
import { createServices } from "./src/services";
import { installErrorTelemetry } from "./src/telemetry";
import { setSwallowedSink } from "../src/shared/swallowed";

declare const __KITCHEN_CLOUD_API__: string;

const target = document.getElementById("app");
if (target === null) throw new Error("Uygulama kökü bulunamadı: #app (index.html).");

const services = createServices(window.location, { cloudApiBase: __KITCHEN_CLOUD_API__ });
keepFullscreen();
installErrorTelemetry({ cloudApiBase: __KITCHEN_CLOUD_API__, deviceId: () => services.pairing.session?.deviceId });
// A failure a step went on past (a board listener's) reaches the error reports as an uncaught error does.
setSwallowedSink((_site, failure) =>
  queueMicrotask(() => {
    throw failure;
  }),
);
void handlePairingLink(services.pairing, {
  hash: window.location.hash,
  dropHash: () => history.replaceState(history.state, "", window.location.pathname + window.location.search),
});
mount(App, { target, props: { services } });
