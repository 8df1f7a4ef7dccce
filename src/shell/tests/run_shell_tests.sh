#!/usr/bin/env bash
# Runs the window tests under a private X server; skipped (77) where Xvfb or the WebDriver is not installed.
set -euo pipefail
for tool in xvfb-run Xvfb WebKitWebDriver xdotool node; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done
# Xvfb has no GPU: the web process's GL then runs on Mesa's software rasteriser, which crashed twice when the
# web view painted with GL on its workers while its compositor used GL too. The web view paints on the CPU here.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node "$(dirname "$0")/shell_window.test.mjs" "$@"
