#!/usr/bin/env bash
# The packaged systemd unit: valid as systemd reads it, and its exposure score in
# `systemd-analyze security` at most 2.0. Skipped (77) where systemd-analyze is missing.
# Usage: unit_check.sh <tessary-server.service> <built tessary-server>
set -euo pipefail
unit=$1 server=$2
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# verify insists that ExecStart= names an executable file: point it at the one just built.
sed "s#/usr/bin/tessary-server#$server#" "$unit" >"$dir/tessary-server.service"
# and that its Documentation= pages exist: the manual page the package installs.
mkdir -p "$dir/man/man1"
cp "$(dirname "$unit")/../docs/man/tessary-server.1" "$dir/man/man1/"
export MANPATH="$dir/man"

# A misspelt or unknown setting is only warned about, and its protection silently missing.
warnings=$(systemd-analyze verify "$dir/tessary-server.service" 2>&1) || { echo "$warnings"; exit 1; }
if grep -F "tessary-server.service:" <<<"$warnings"; then exit 1; fi

# --threshold is in tenths: a score above 2.0 fails.
if ! report=$(systemd-analyze security --offline=yes --threshold=20 "$dir/tessary-server.service" 2>&1); then
  echo "$report"
  echo "tessary-server.service scores above 2.0"
  exit 1
fi
echo "$report" | tail -n 1
