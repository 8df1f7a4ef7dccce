#!/usr/bin/env node
// Writes the evening's history store into its cache, unless the file of this generator version is kept there
// already (see ui/e2e/site/seed.mjs): scripts/test runs it beside the native tests, so the e2e run finds it.
import { HISTORY_DAYS, seededHistory } from "../../ui/e2e/site/seed.mjs";

const history = seededHistory(HISTORY_DAYS);
if (!history) console.log("[test] the evening runs without history");
else if (history.writtenMs === null) console.log(`[test] the evening's history is kept: ${history.file}`);
else console.log(`[test] the evening's history written in ${(history.writtenMs / 1000).toFixed(0)} s: ${history.file}`);
