import { describe, expect, it, vi } from "vitest";
import { Observable } from "../../../shared/observable";
import { backupFileName, DiagnosticsUi, documentSummary, DIAGNOSTICS_TEXTS } from "../diagnostics";
import { OutboxDiagnosticsUi, OUTBOX_UI_TEXTS, type DashboardHub } from "../outbox-diagnostics";
import { DiagnosticsReportUi, REPORT_UI_TEXTS } from "../report-ui";
import { bootstrapLine, dataLayerLines } from "../page-texts";

describe("the collection browser shows no secret and no long value", () => {
  it.each([
    ["a 45-character value is cut to 40 and marked", { name: "x".repeat(45) }, `name: ${"x".repeat(40)}…`],
    ["a staff PIN shows four stars and its last two digits", { name: "Ayşe", pincode: "483920" }, "name: Ayşe  ·  pincode: ****20"],
    ["keys and tokens are hidden", { calendar_id: "c1", private_key: "-----BEGIN", app_token: "t", key: "k", password: "p" },
      "calendar_id: c1  ·  private_key: [gizli]  ·  app_token: [gizli]  ·  key: [gizli]  ·  password: [gizli]"],
    ["only meta fields: they are the summary", { _id: "x", type: "users", createdAt: "2026", db_name: "users" }, "type: users  ·  createdAt: 2026  ·  db_name: users"],
    ["meta fields left out beside others, at most six", { type: "t", a: 1, b: null, c: [1, 2], d: { x: 1 }, e: true, f: "f", g: "g" },
      "a: 1  ·  b: —  ·  c: [2]  ·  d: {…}  ·  e: true  ·  f: f"],
  ])("%s", (_name, fields, expected) => {
    expect(documentSummary(fields)).toBe(expected);
  });
});

function diagnostics(flush = vi.fn()) {
  const refreshDashboard = vi.fn(async () => undefined);
  const reportPollFailure = vi.fn();
  const listDocuments = vi.fn(async (c: string) => [{ id: `${c}-1`, fields: {} }]);
  const collectionStats = vi.fn(async () => [{ name: "alldata", storage: "master" as const, docCount: 3 }]);
  const ui = new DiagnosticsUi({
    data: { collectionStats, listDocuments },
    flush,
    backup: async () => backupFileName("2026-01-05T09:00:00.000Z"),
    refreshDashboard,
    notify: vi.fn(),
    describe: (e) => String(e),
    reportPollFailure,
  });
  return { ui, refreshDashboard, reportPollFailure, collectionStats, listDocuments };
}

describe("data diagnostics", () => {
  it.each([
    [{ attempted: 0, sent: 0, failed: 0, poisoned: 0 }, DIAGNOSTICS_TEXTS.flushEmpty],
    [{ attempted: 3, sent: 2, failed: 1, poisoned: 0 }, "Outbox: 2 gönderildi, 1 başarısız (yeniden denenecek)."],
  ])("a hand flush notes what it did and refreshes the dashboard", async (result, text) => {
    const { ui, refreshDashboard } = diagnostics(vi.fn(async () => result));
    await ui.flushNow({ putOperation: vi.fn() });
    expect(ui.note.get()).toBe(text);
    expect(refreshDashboard).toHaveBeenCalledOnce();
  });

  it("the backup file is named by its time; a failing master poll is reported once until it works again", async () => {
    const { ui, reportPollFailure, collectionStats } = diagnostics();
    await ui.createBackup();
    expect(ui.note.get()).toBe("Yedek alındı: backup-2026-01-05T09-00-00-000Z.json (AppLocalData/backups)");
    collectionStats.mockRejectedValueOnce(new Error("a")).mockRejectedValueOnce(new Error("b"));
    await ui.pollMaster();
    await ui.pollMaster();
    expect(reportPollFailure).toHaveBeenCalledTimes(1);
    await ui.pollMaster();
    expect(ui.masterDocCount.get()).toBe(3);
    collectionStats.mockRejectedValueOnce(new Error("c"));
    await ui.pollMaster();
    expect(reportPollFailure).toHaveBeenCalledTimes(2);
  });

  it("choosing a collection shows its first documents, choosing it again clears the choice", async () => {
    const { ui } = diagnostics();
    await ui.selectCollection("users");
    expect(ui.collectionDocs.get()).toEqual([{ id: "users-1", fields: {} }]);
    await ui.selectCollection("users");
    expect(ui.selectedCollection.get()).toBeNull();
    expect(ui.collectionDocs.get()).toEqual([]);
  });
});

describe("outbox diagnostics", () => {
  const hub: DashboardHub = { handshake: async () => ({ ok: true }), remoteSyncStatus: async () => ({ state: "idle" }) };
  const doc = { _id: "operation:op-1", type: "operation" as const, operationId: "op-12345678", kind: "sample.operation", payload: {}, createdAt: "t", deviceId: "d",
    outbox: { status: "pending" as const, attempts: 0, lastError: null, sentAt: null } };

  it.each([
    ["the store says it was recorded", true, `"op-12345678" zaten kayıtlı — kopya OLUŞTURULMADI ✔`],
    ["the store made a new one", false, OUTBOX_UI_TEXTS.unexpected],
  ])("recording the last operation again: %s", async (_name, alreadyRecorded, text) => {
    const record = vi.fn(async () => ({ doc, alreadyRecorded }));
    const ui = new OutboxDiagnosticsUi({
      operations: { record, recordSample: async () => ({ doc, alreadyRecorded: false }), counts: async () => ({ pending: 1, sent: 0, failed: 0 }), listRecent: async () => [doc] },
      hub: () => hub, refreshOthers: async () => undefined, publish: vi.fn(), notify: vi.fn(), describe: String,
    });
    await ui.recordDuplicate();
    expect(ui.note.get()).toBe(OUTBOX_UI_TEXTS.noLast);
    await ui.recordSample();
    expect(ui.note.get()).toBe("Kaydedildi: op-12345678 (önce yerel, sonra outbox)");
    await ui.recordDuplicate();
    expect(ui.note.get()).toBe(text);
    expect(record).toHaveBeenCalledWith({ operationId: "op-12345678", kind: "sample.operation", payload: {} });
  });

  it("only the newest refresh stores its results", async () => {
    let first: (v: { pending: number; sent: number; failed: number }) => void = () => {};
    const counts = vi
      .fn()
      .mockImplementationOnce(() => new Promise((r) => (first = r)))
      .mockResolvedValueOnce({ pending: 0, sent: 2, failed: 0 });
    const publish = vi.fn();
    const ui = new OutboxDiagnosticsUi({
      operations: { record: vi.fn(), recordSample: vi.fn(), counts, listRecent: async () => [] },
      hub: () => hub, refreshOthers: async () => undefined, publish, notify: vi.fn(), describe: String,
    });
    const older = ui.refresh();
    await ui.refresh();
    first({ pending: 9, sent: 0, failed: 0 });
    await older;
    expect(ui.counts.get()).toEqual({ pending: 0, sent: 2, failed: 0 });
    expect(publish).toHaveBeenCalledOnce();
  });

  it("the stress test is offered only with a stress service, and its switch starts and stops it", () => {
    const base = { operations: { record: vi.fn(), recordSample: vi.fn(), counts: vi.fn(), listRecent: vi.fn() }, hub: () => hub, refreshOthers: async () => undefined, publish: vi.fn(), notify: vi.fn(), describe: String };
    const none = new OutboxDiagnosticsUi({ ...base, stress: null });
    none.toggleStress();
    expect([none.stressOffered, none.stressActive.get()]).toEqual([false, false]);
    const stress = { start: vi.fn(), stop: vi.fn() };
    const ui = new OutboxDiagnosticsUi({ ...base, stress });
    ui.toggleStress();
    expect([ui.stressOffered, ui.stressActive.get(), stress.start.mock.calls.length]).toEqual([true, true, 1]);
    ui.toggleStress();
    expect([ui.stressActive.get(), stress.stop.mock.calls.length]).toEqual([false, 1]);
  });
});

describe("the report card", () => {
  it.each([
    ["sent", { kind: "sent", id: "r-1" }, "success", REPORT_UI_TEXTS.sent, false],
    ["queued", { kind: "queued" }, "warning", REPORT_UI_TEXTS.queued, true],
    ["rejected", { kind: "rejected", status: 400 }, "danger", REPORT_UI_TEXTS.rejected, false],
  ] as const)("%s", async (_n, result, kind, text, pending) => {
    const ui = new DiagnosticsReportUi({
      report: { send: vi.fn(async () => result), hasPending: async () => false, flushPending: vi.fn() },
      online: new Observable(true),
      describe: String,
    });
    await ui.send();
    expect([ui.messageKind.get(), ui.message.get(), ui.pending.get()]).toEqual([kind, text, pending]);
  });

  it("a pending report is sent again only online, and a thrown failure is shown", async () => {
    const online = new Observable(false);
    const flushPending = vi.fn(async () => ({ kind: "removed" as const, id: "r-2" }));
    const ui = new DiagnosticsReportUi({
      report: { send: vi.fn(async () => Promise.reject(new Error("kırık"))), hasPending: async () => true, flushPending },
      online,
      describe: (e) => (e as Error).message,
    });
    await ui.flushPending();
    expect(flushPending).not.toHaveBeenCalled();
    online.set(true);
    await ui.flushPending();
    expect([ui.message.get(), ui.reportId.get(), ui.pending.get()]).toEqual([REPORT_UI_TEXTS.sent, "r-2", false]);
    await ui.send();
    expect(ui.message.get()).toBe("Tanı raporu gönderilemedi: kırık");
  });
});

describe("the data layer's lines on the page", () => {
  const time = (iso: string) => `<${iso}>`;
  it.each([
    ["nothing wrong", { docsDenied: 0, lastDenied: null, lastProjectionError: null }, []],
    ["refused documents: the count, the last one and why", { docsDenied: 3, lastDenied: { docId: "orders/o1", reason: "forbidden", at: "t1" }, lastProjectionError: null },
      ["3 kayıt karşı uçta reddedildi; son: orders/o1 (<t1>) — forbidden"]],
    ["pulled data not projected", { docsDenied: 0, lastDenied: null, lastProjectionError: { message: "tables/x: bozuk belge", at: "t2" } },
      ["Çekilen veri yerel kayda yansıtılamadı (<t2>): tables/x: bozuk belge"]],
  ])("%s", (_n, status, lines) => {
    expect(dataLayerLines(status, time)).toEqual(lines);
  });

  it.each([
    [null, false, "Henüz çalışmadı"],
    [null, true, "Bağlanıyor…"],
    [{ kind: "loaded", docs: 12, errors: 2 }, false, "allData'dan projekte edildi (12 doküman, ⚠️ 2 hata)"],
    [{ kind: "restored", restored: 5, loaded: 4 }, false, "Yedekten kuruldu (5 geri yüklendi, 4 projekte edildi)"],
    [{ kind: "fresh" }, false, "Taze kurulum — allData boş, yedek yok"],
  ])("bootstrap %j (busy %s): %s", (b, busy, text) => {
    expect(bootstrapLine(b, busy)).toBe(text);
  });
});
