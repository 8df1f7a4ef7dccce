// The cloud platform's clients and the telemetry senders as other layers reach them.
export * from "./platform-client";
export * from "./telemetry";
