// The failures that domain and application rules raise, for every layer to throw and catch: a user-facing
// error's message is shown as it stands.

export class UserFacingError extends Error {
  override name = "UserFacingError";
}

export class ClosedBusinessDayError extends UserFacingError {
  override name = "ClosedBusinessDayError";
}

export const SATELLITE_LOCK_TEXTS = {
  revoked: "Bu terminalin ana kasayla eşleşmesi kaldırıldı; yeniden eşleştirilene dek işlem yapılamaz.",
  other: "Ana kasaya ulaşılamıyor; bağlantı dönene dek işlem yapılamaz.",
} as const;

export class SatelliteLockedError extends UserFacingError {
  override name = "SatelliteLockedError";
  readonly reason: string;

  constructor(reason: string) {
    super(reason === "revoked" ? SATELLITE_LOCK_TEXTS.revoked : SATELLITE_LOCK_TEXTS.other);
    this.reason = reason;
  }
}
