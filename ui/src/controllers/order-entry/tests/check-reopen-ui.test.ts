import { describe, expect, it } from "vitest";
import type { CheckProjection } from "../../../domain/check/projection-types";
import { COMMAND_TEXTS } from "../../../services/checks";
import { Observable } from "../../../shared/observable";
import { CheckReopenUi, CHECK_COMMAND_TEXTS } from "..";

const closed = { checkId: "c-1", checkNo: "7", tableId: "t-1", status: "closed" } as CheckProjection;

function reopenUi(o: { gate?: { executed: false; message: string }; known?: boolean; answer?: string }) {
  const notes: string[] = [];
  const calls: { reason: string; approvedBy: string }[] = [];
  const ui = new CheckReopenUi({
    gate: { requireGate: async (_r, proceed) => (o.gate ? o.gate : (await proceed({ name: "Ayşe" } as never), { executed: true })) },
    tables: new Observable([]),
    workableCheck: () => null,
    projectionById: () => (o.known === false ? null : closed),
    transfer: { moveTable: async () => "" },
    reopen: { reopenCheck: async (r) => (calls.push({ reason: r.reason, approvedBy: r.approvedBy }), o.answer ?? COMMAND_TEXTS.reopened("7")) },
    deviceId: "dev-1",
    uuid: () => "u-1",
    notify: (t) => void notes.push(t),
    refreshDashboard: () => undefined,
  });
  return { ui, notes, calls };
}

describe("check reopen controller", () => {
  it.each([
    ["reopened", {}, { ok: true, message: COMMAND_TEXTS.reopened("7") }],
    ["the service refuses", { answer: COMMAND_TEXTS.reopenNoDay }, { ok: false, message: COMMAND_TEXTS.reopenNoDay }],
    ["the check is gone", { known: false }, { ok: false, message: CHECK_COMMAND_TEXTS.checkGone }],
    ["the gate refuses with its text", { gate: { executed: false as const, message: "Yetkiniz yok." } }, { ok: false, message: "Yetkiniz yok." }],
    ["the gate refuses without one", { gate: { executed: false as const, message: "" } }, { ok: false, message: CHECK_COMMAND_TEXTS.reopenRefused }],
  ])("%s: the caller is told, and the note says the same", async (_what, o, outcome) => {
    const { ui, notes } = reopenUi(o);
    expect(await ui.reopenCheck("c-1", "yanlışlıkla")).toEqual(outcome);
    expect(notes).toEqual([outcome.message]);
  });

  it("the approving staff member reopens with the caller's reason", async () => {
    const { ui, calls } = reopenUi({});
    await ui.reopenCheck("c-1", "yanlışlıkla");
    expect(calls).toEqual([{ reason: "yanlışlıkla", approvedBy: "Ayşe" }]);
  });
});
