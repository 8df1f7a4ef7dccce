// The local data layer as the composition root and other services reach it, with the session's and the read
// model's types its callers name.
export * from "./local-data-layer";
export { StaleAttachError, type SessionStatus, type SessionTarget, type LocalResetResult, type SettingsSnapshot } from "../../data/session";
export type {
  ActiveReadModel,
  CachedDocument,
  CollectionCache,
  ConsistencyIssue,
  ProjectionView,
  ReadModelLayer,
  Readable,
  RouterStatus,
} from "../../data/read-model";
export type { DiscardedUnsentReport } from "../../data/day-plan";
