// The page's entry: the shims for older web views first, then start-up with the real window and the root
// component mounted on #app, whose guard an update's reload waits for.
import { installShims } from "./app/shims";
import { startRoot } from "./app/frame";
import { windowHost } from "./infrastructure/host";

installShims();
startRoot(document, windowHost(window));
