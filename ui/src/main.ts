// The page's entry: start-up with the real window. The root component joins the mount when the application
// shell is built.
import { start } from "./app/start";
import { windowHost } from "./infrastructure/host";

start(document, windowHost(window));
