import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ShellState } from "../../../controllers/shell";
import { Observable } from "../../../shared/observable";
import { AREA_CONTEXTS } from "../../components/frame-context";
import NavBar from "../NavBar.svelte";

afterEach(() => cleanup());

function frame(session: { role: string } | null, staff: { name: string; role: string } | null) {
  const shell = new ShellState();
  shell.viewState.set("home");
  shell.session.set(session as never);
  const resetApp = vi.fn();
  const logout = vi.fn();
  const value = {
    ui: {
      navUi: { handleNavigate: vi.fn(async () => undefined), handleToggleFullScreen: vi.fn(async () => undefined) },
      staffLoginUi: { logout },
      lifecycle: { readModelFeedState: new Observable("live") },
      orderEntry: { leaveThen: (go: () => void) => go() },
      printerStatusUi: { indicator: new Observable({ className: "text-white-50", title: "Yazıcı: bu oturumda henüz basım yok" }) },
      staffName: new Observable(staff),
      satelliteLock: new Observable({ kind: "linked" }),
    },
    shell,
    actions: { resetApp },
    version: "0.1.19",
  };
  render(NavBar, { context: new Map([[AREA_CONTEXTS.navbar.key, value]]) });
  return { resetApp, logout };
}

const buttons = () => screen.getAllByRole("button").map((b) => b.textContent?.trim() || b.getAttribute("title"));

describe("navigation bar", () => {
  it("with no session offers \"Cihazı Sıfırla\", which runs the reset action, and no \"Çıkış\"", async () => {
    const { resetApp } = frame(null, null);
    expect(buttons()).toContain("Cihazı Sıfırla");
    expect(buttons()).not.toContain("Çıkış");
    await fireEvent.click(screen.getByRole("button", { name: "Cihazı Sıfırla" }));
    expect(resetApp).toHaveBeenCalledOnce();
  });

  it("with a session and a staff member shows \"Çıkış\" and no reset; a satellite has no \"Gün Sonu\" or \"Raporlar\"", () => {
    frame({ role: "secondary" }, { name: "Ayşe", role: "Garson" });
    const names = buttons();
    expect(names).toContain("Çıkış");
    expect(names).not.toContain("Cihazı Sıfırla");
    expect(names.filter((n) => ["Menü", "Satış", "Kasa", "Gün Sonu", "Raporlar", "Ayarlar"].includes(String(n)))).toEqual(["Menü", "Satış", "Kasa", "Ayarlar"]);
    expect(screen.getByText("Ayşe (Garson)")).toBeTruthy();
  });

  it("shows the logo as the home button", () => {
    frame(null, null);
    const logo = screen.getByRole("img", { name: "Tezgaro POS" });
    expect(logo.getAttribute("src")).toBe("/logo.svg");
    expect(logo.closest("button")).toBeTruthy();
  });
});
