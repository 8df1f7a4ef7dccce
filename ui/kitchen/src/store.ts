// The board's watched values: the register's one observable, so that equality and a failing listener are handled
// as everywhere else (subscribe runs at once with the current value and returns its removal).
export { Observable as Store, type Readable } from "../../src/shared/observable";
