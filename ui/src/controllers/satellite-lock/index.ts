export * from "./lock-ui";
export * from "./satellite-lock-ui";
export type { SummaryView } from "../../services/satellite-lock";
