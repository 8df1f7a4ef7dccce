import { beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeTarget } from "../../bridge/bridge";
import { WEB_ONLY_TEXT } from "../../bridge/guarded-invoke";
import { backupNameProblem, backupsFolder } from "../backups";
import { calendarClient } from "../calendar";
import { printerClient } from "../printers";
import {
  desktopUpdater,
  INSTALL_PERMISSION_TEXT,
  IOS_UPDATE_TEXT,
  mobilePlatformOf,
  mobileUpdater,
  NO_CHECKED_UPDATE_TEXT,
  UPDATER_PROGRESS_EVENT,
  webUpdater,
} from "../updaters";
import { compareVersions } from "../version";
import { UserFacingError } from "../../../shared/error-kinds";
import { InfraError, PrinterError } from "../../errors/error-kinds";
import { installPlatformRuntime } from "../../runtime/platform-runtime";
import { manualRuntime } from "../../runtime/manual-runtime";
import { FakeShell } from "../../../testing/fake-shell";

const env = { openWindow: () => {} };
const shellTarget = (shell: FakeShell) => bridgeTarget("shell", shell, env);
const webTarget = bridgeTarget("web", null, env);

beforeEach(() => installPlatformRuntime(manualRuntime()));

describe("printer failures lose their code", () => {
  const cases: [string, string, unknown, string, string][] = [
    ["a native printer code keeps code and detail", "printer_send", { code: "printer_unreachable", detail: "10.0.0.9:9100" }, "printer_unreachable", "10.0.0.9:9100"],
    ["a printer code without detail reads as the code", "printer_status", { code: "printer_not_allowed" }, "printer_not_allowed", "printer_not_allowed"],
    ["a plain text failure of send is printer_failed", "printer_send", "soket kapandı", "printer_failed", "soket kapandı"],
    ["a foreign code of discovery is printer_discovery_failed", "printer_discover", { code: "lan_mdns", detail: "d" }, "printer_discovery_failed", '{"code":"lan_mdns","detail":"d"}'],
  ];
  it.each(cases)("%s", async (_name, command, failure, code, message) => {
    const printers = printerClient(shellTarget(new FakeShell().reject(command, failure)));
    const run =
      command === "printer_send" ? printers.send("10.0.0.9", 9100, [1]) : command === "printer_status" ? printers.status("10.0.0.9", 9100) : printers.discover(500);
    const e = await run.catch((x: unknown) => x);
    expect(e).toBeInstanceOf(PrinterError);
    expect(e).toMatchObject({ code, message });
  });

  it("send passes the bytes as a list of numbers inside payload", async () => {
    const shell = new FakeShell();
    await printerClient(shellTarget(shell)).send("10.0.0.9", 9100, new Uint8Array([0x1b, 0x40, 0xff]));
    expect(shell.argsOf("printer_send")).toEqual({ payload: { ip: "10.0.0.9", port: 9100, bytes: [27, 64, 255] } });
  });

  it("the browser has no printers", async () => {
    const printers = printerClient(webTarget);
    expect(await printers.discover(100)).toEqual([]);
    expect(await printers.status("a", 1)).toBe(false);
    expect(await printers.setAllowlist(["a"])).toBe(0);
    await expect(printers.send("a", 1, [])).rejects.toThrow(WEB_ONLY_TEXT);
    await expect(calendarClient(webTarget).listEvents("c", {}, "a", "b")).rejects.toThrow(WEB_ONLY_TEXT);
  });

  it("calendar sends its four keys", async () => {
    const shell = new FakeShell().resolve("calendar_list_reservations", [{ id: 1 }]);
    expect(await calendarClient(shellTarget(shell)).listEvents("cal", { k: 1 }, "t0", "t1")).toEqual([{ id: 1 }]);
    expect(shell.argsOf("calendar_list_reservations")).toEqual({ calendarId: "cal", serviceAccount: { k: 1 }, timeMin: "t0", timeMax: "t1" });
  });
});

describe("version comparison offers the wrong update", () => {
  const cases: [string, string, number | null][] = [
    ["0.1.20", "0.1.19", 1],
    [" 0.1.19 ", "0.1.19", 0],
    ["0.2.0", "0.10.0", -1],
    ["0.1.20-beta", "0.1.19", null],
    ["1.2", "1.2.0", null],
    ["1234567.0.0", "0.0.1", null],
    ["v1.0.0", "0.0.1", null],
  ];
  it.each(cases)("%s against %s", (a, b, expected) => {
    const c = compareVersions(a, b);
    expect(c === null ? null : Math.sign(c)).toBe(expected);
  });
});

describe("updaters install what they did not check", () => {
  it("desktop downloadAndInstall before check fails with its text", async () => {
    await expect(desktopUpdater(new FakeShell()).downloadAndInstall(() => {})).rejects.toThrow(NO_CHECKED_UPDATE_TEXT);
  });

  it("desktop check keeps the offer, reports progress, and a later empty check forgets it", async () => {
    const shell = new FakeShell().resolve("updater.check", { version: "0.1.20", body: "Notlar" });
    const updater = desktopUpdater(shell);
    expect(await updater.check()).toEqual({ version: "0.1.20", notes: "Notlar" });
    const progress = vi.fn();
    const original = shell.call.bind(shell);
    shell.call = async (f, o, a) => {
      if (o === "download_and_install") {
        shell.emit(UPDATER_PROGRESS_EVENT, { kind: "started", contentLength: 10 });
        shell.emit(UPDATER_PROGRESS_EVENT, { kind: "progress", chunkLength: 10 });
        shell.emit(UPDATER_PROGRESS_EVENT, { kind: "finished" });
      }
      return original(f, o, a);
    };
    await new Promise((r) => setTimeout(r, 0));
    await updater.downloadAndInstall(progress);
    expect(progress.mock.calls.map((c) => c[0])).toEqual([
      { kind: "started", contentLength: 10 },
      { kind: "progress", chunkLength: 10 },
      { kind: "finished" },
    ]);
    expect(shell.listenerCount(UPDATER_PROGRESS_EVENT)).toBe(0);
    shell.resolve("updater.check", null);
    expect(await updater.check()).toBeNull();
    await expect(updater.downloadAndInstall(() => {})).rejects.toThrow(NO_CHECKED_UPDATE_TEXT);
  });

  it("the web updater offers nothing and reloads on relaunch", async () => {
    const reload = vi.fn();
    const updater = webUpdater(reload);
    expect(await updater.check()).toBeNull();
    await expect(updater.downloadAndInstall(() => {})).rejects.toThrow(WEB_ONLY_TEXT);
    await updater.relaunch();
    expect(reload).toHaveBeenCalledOnce();
  });

  const mobile = (shell: FakeShell, platform: "android" | "ios" = "android") => {
    const target = shellTarget(shell);
    if (target.kind !== "shell") throw new Error("a shell target");
    return mobileUpdater(target.invoke, shell, platform, "0.1.19");
  };

  it("mobile check: offered, required only below the minimum, no offer for an incomparable version", async () => {
    const cases: [unknown, unknown][] = [
      [{ version: "0.1.20", minSupported: "0.1.19" }, { version: "0.1.20", notes: "", required: false, manualInstall: false }],
      [{ version: "0.1.20", minSupported: "0.1.20", notes: "n" }, { version: "0.1.20", notes: "n", required: true, manualInstall: false }],
      [{ version: "0.1.20-beta" }, null],
      [{ version: "0.1.19" }, null],
      [null, null],
    ];
    for (const [manifest, offer] of cases) {
      expect(await mobile(new FakeShell().resolve("mobile_update_check", manifest)).check()).toEqual(offer);
    }
    expect(await mobile(new FakeShell().resolve("mobile_update_check", { version: "1.0.0" }), "ios").check()).toMatchObject({ manualInstall: true });
  });

  it("mobile install: iOS refuses, a missing permission opens the settings, installer codes become sentences", async () => {
    await expect(mobile(new FakeShell(), "ios").downloadAndInstall(() => {})).rejects.toThrow(IOS_UPDATE_TEXT);

    const noPermission = new FakeShell().resolve("mobile_update_can_install", false);
    await expect(mobile(noPermission).downloadAndInstall(() => {})).rejects.toThrow(INSTALL_PERMISSION_TEXT);
    expect(noPermission.calls.map((c) => c.name)).toEqual(["mobile_update_can_install", "mobile_update_open_install_settings"]);

    const foreign = new FakeShell().resolve("mobile_update_can_install", true).reject("mobile_update_install", { code: "apk_foreign" });
    const e = await mobile(foreign).downloadAndInstall(() => {}).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(UserFacingError);
    expect((e as Error).message).toBe("İndirilen dosya bu uygulamaya ait değil.");
    expect(foreign.calls.map((c) => c.name)).toEqual(["mobile_update_can_install", "mobile_update_download", "mobile_update_install"]);

    const other = new FakeShell().resolve("mobile_update_can_install", true).reject("mobile_update_install", { code: "mobile_update_installer", detail: "zaman aşımı" });
    await expect(mobile(other).downloadAndInstall(() => {})).rejects.toMatchObject({ name: "InfraError", code: "timeout" });
  });

  it("the user agent picks the mobile client", () => {
    expect(mobilePlatformOf("Mozilla/5.0 (Linux; Android 14)")).toBe("android");
    expect(mobilePlatformOf("Mozilla/5.0 (iPad; CPU OS 17_0)")).toBe("ios");
    expect(mobilePlatformOf("Mozilla/5.0 (X11; Linux x86_64)")).toBeNull();
  });
});

describe("backup names lead out of the backups folder", () => {
  it.each(["", "/etc/passwd", "../x", "days/../../x", "days//1.json", "days/", "./a", "C:/x", "a\\b"])("%j is refused before the shell is asked", async (name) => {
    const shell = new FakeShell();
    expect(backupNameProblem(name)).not.toBeNull();
    await expect(backupsFolder(shellTarget(shell)).write(name, "x")).rejects.toThrow();
    expect(shell.calls).toEqual([]);
  });

  it("write, read and exists act on the name below the folder", async () => {
    const shell = new FakeShell().resolve("fs.read_text_file", "{}").resolve("fs.exists", true);
    const folder = backupsFolder(shellTarget(shell));
    await folder.write("days/1.json", "{}");
    expect(await folder.read("days/1.json")).toBe("{}");
    expect(await folder.exists("auto-backup.json")).toBe(true);
    expect(shell.calls.map((c) => [c.name, c.args])).toEqual([
      ["fs.write_text_file", { path: "days/1.json", contents: "{}" }],
      ["fs.read_text_file", { path: "days/1.json" }],
      ["fs.exists", { path: "auto-backup.json" }],
    ]);
  });

  it("a refused file call arrives normalised, and the browser has no folder", async () => {
    const shell = new FakeShell().reject("fs.write_text_file", "fs.write_text_file izin verilmedi");
    await expect(backupsFolder(shellTarget(shell)).write("a.json", "x")).rejects.toBeInstanceOf(InfraError);
    await expect(backupsFolder(webTarget).write("a.json", "x")).rejects.toThrow(WEB_ONLY_TEXT);
    expect(await backupsFolder(webTarget).exists("a.json")).toBe(false);
  });
});
