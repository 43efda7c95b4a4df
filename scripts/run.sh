#!/usr/bin/env bash
# Sets everything up and runs the Tessary desktop program against the user's vault.
# Without a display it runs on a virtual one, saves a screenshot and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh dev
program="$PWD/build/dev/shell/tessary"

# The embedded Chromium refuses to run as root with its sandbox; other users keep it.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

# No display: a virtual one, a screenshot once the page has painted, then a clean stop.
shot="$PWD/build/tessary-screenshot.png"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
  "$1" & pid=$!
  sleep "${TESSARY_SCREENSHOT_DELAY:-5}"
  import -window root "$2"
  kill "$pid"; wait "$pid" 2>/dev/null || true
' run "$program" "$shot"
echo "Tessary ran on a virtual display (no display here); screenshot: $shot"
