#!/usr/bin/env bash
# Runs the window tests under a private X server; skipped (77) where Xvfb or the WebDriver is not installed.
set -euo pipefail
for tool in xvfb-run Xvfb WebKitWebDriver xdotool node; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done
# The window's accessibility bridge and a session bus GLib would start on its own outlive the window and hold up
# the run's cleanup: no bridge, and a session bus of the run's own that ends with it.
export NO_AT_BRIDGE=1 GTK_A11Y=none
session=()
if command -v dbus-run-session >/dev/null; then session=(dbus-run-session --); fi
exec "${session[@]}" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" node "$(dirname "$0")/shell_window.test.mjs" "$@"
