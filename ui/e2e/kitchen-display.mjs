// What the kitchen display's end-to-end tests share: Chromium as the display (in the LAN peer's namespace when
// there is one), a page with its CSP violations and failures collected, and screenshots kept for a reader.
import { mkdirSync, mkdtempSync, writeFileSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { CHROMIUM, REPO_ROOT } from "./harness.mjs";

export const SCREENSHOTS = process.env.TEZGARO_E2E_SCREENSHOTS ?? join(REPO_ROOT, "build", "e2e-screenshots");

/** Chromium started through `ip netns exec` when `namespace` is given, so its traffic leaves from the peer. */
export async function launchDisplay(namespace) {
  const { chromium } = await import("playwright-core");
  let executablePath = CHROMIUM;
  if (namespace) {
    const dir = mkdtempSync(join(tmpdir(), "tezgaro-kitchen-chromium-"));
    executablePath = join(dir, "chromium-in-peer");
    writeFileSync(executablePath, `#!/bin/sh\nexec ip netns exec '${namespace}' '${CHROMIUM}' "$@"\n`);
    chmodSync(executablePath, 0o755);
  }
  return chromium.launch({
    executablePath,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-features=LocalNetworkAccessChecks"],
  });
}

/** A tablet-sized page; `seen.violations` (CSP) and `seen.problems` (page errors, console errors) fill as it runs. */
export async function openDisplay(browser) {
  const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: { width: 1024, height: 700 } });
  const page = await context.newPage();
  const seen = { problems: [] };
  page.on("pageerror", (e) => seen.problems.push(`pageerror ${e}`));
  page.on("console", (m) => {
    if (m.type() === "error") seen.problems.push(`console ${m.text()}`);
  });
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
  });
  return { context, page, seen, violations: () => page.evaluate(() => window.__cspViolations) };
}

export async function screenshot(page, name) {
  mkdirSync(SCREENSHOTS, { recursive: true });
  const path = join(SCREENSHOTS, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  return path;
}

export const LAN_HELP =
  "Bu ekran ana kasadan açıldı; internet olmasa da çalışır. Kodu kasada Ayarlar › Mutfak Ekranı › Yerel ağ bölümünden üretin; kod 10 dakika geçerli ve tek kullanımlıktır.";
export const CLOUD_HELP =
  "Eşleştirme kodunu kasadaki POS’tan (Ayarlar › Mutfak Ekranı) üretin; kod 10 dakika geçerli ve tek kullanımlıktır.";
