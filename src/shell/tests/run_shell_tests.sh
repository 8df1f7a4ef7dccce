#!/usr/bin/env bash
# Runs the window tests under a private X server; skipped (77) where Xvfb or the WebDriver is not installed.
set -euo pipefail
for tool in xvfb-run Xvfb WebKitWebDriver xdotool node; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node "$(dirname "$0")/shell_window.test.mjs" "$@"
