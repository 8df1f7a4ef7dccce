// The page's entry: the shims for older web views first, then start-up with the real window and the root
// component mounted on #app.
import { installShims } from "./app/shims";
import { start } from "./app/start";
import { mountRoot } from "./app/frame";
import { windowHost } from "./infrastructure/host";

installShims();
start(document, windowHost(window), (root, composition) => void mountRoot(root, composition));
