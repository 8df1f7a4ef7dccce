// The page's entry: start-up with the real window, the root component mounted on #app.
import { start } from "./app/start";
import { mountRoot } from "./app/frame";
import { windowHost } from "./infrastructure/host";

start(document, windowHost(window), (root, composition) => void mountRoot(root, composition));
