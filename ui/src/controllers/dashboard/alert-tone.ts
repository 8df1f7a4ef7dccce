// The new-order alert's tone, shared by the flow's tests and the page that plays it.
export { ALERT_TONE } from "../../services/marketplace-orders";
