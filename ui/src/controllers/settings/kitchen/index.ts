// The kitchen display page's LAN pairing card.
export * from "./kitchen-lan";
