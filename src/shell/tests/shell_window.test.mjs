// The real window under Xvfb: the program started directly and through WebKitWebDriver (W3C WebDriver over
// fetch), with its page driven through the product's own bridge. Run by run_shell_tests.sh.
// Arguments: the program, the test build of the program, the page's loopback peer, the test build with the
// shell's code under AddressSanitizer, the tool that closes a window as its close button does, and for the
// self-update the scripted feed, the signing tool and the test CA's script; then the capture printer and the
// screenshot tool; then the scripted outside service and the folder of its test CA and certificate; then the
// store tool (its verify).
import { readFileSync, readdirSync, rmSync } from 'node:fs';
import { until } from '../../../ui/e2e/site/window-driver.mjs';
import { cases, dataFolders, made } from './window_support.mjs';
// The cases, in the order they run.
import './window_start_cases.mjs';
import './window_shipped_cases.mjs';
import './window_life_cases.mjs';

let failed = 0;
const only = (process.env.SHELL_TEST_FILTER ?? '').split(',').filter(Boolean);
const skip = (process.env.SHELL_TEST_SKIP ?? '').split(',').filter(Boolean);
for (const { name, fn } of cases) {
  if (only.length > 0 && !only.some((o) => name.includes(o))) continue;
  if (skip.some((s) => name.includes(s))) continue;
  try {
    await fn();
    console.log(`ok ${name}`);
  } catch (error) {
    failed++;
    console.log(`FAILED ${name}\n${error.stack}`);
  }
}
// The program's restarted copies and the web engine's helper processes end on their own after their window; they
// inherit the data folder in their environment and may still write into it, so it goes only once they are gone.
function runningWith(data) {
  const mark = `\0XDG_DATA_HOME=${data}\0`;
  return readdirSync('/proc').filter((n) => /^\d+$/.test(n)).filter((pid) => {
    try {
      const state = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0];
      return state !== 'Z' && `\0${readFileSync(`/proc/${pid}/environ`, 'utf8')}`.includes(mark);
    } catch { return false; }
  });
}
try {
  await until('the programs of the run to end', () => dataFolders.every((data) => runningWith(data).length === 0));
} catch (error) {
  failed++;
  console.log(`FAILED cleanup: ${error.message}: ${dataFolders.flatMap(runningWith).join(' ')}`);
}
for (const dir of made) rmSync(dir, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
