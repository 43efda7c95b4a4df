#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a real Secret Service.
#   with-keyring.sh unlocked|locked COMMAND...
# "unlocked" creates and unlocks a login keyring; "locked" starts the daemon without one,
# so every attempt to store a secret fails (there is no display to prompt on).
set -euo pipefail
mode=$1
shift
export TESSARY_TEST_KEYRING=$mode
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export HOME=$runtime XDG_RUNTIME_DIR=$runtime XDG_DATA_HOME=$runtime/data
export -n DISPLAY || true
quoted=$(printf '%q ' "$@")
exec dbus-run-session -- bash -c "
  if [ '$mode' = unlocked ]; then
    echo 'tessary-test-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  else
    gnome-keyring-daemon --start --components=secrets >/dev/null
  fi
  exec $quoted" 2> >(grep -v -E 'AccessDenied|fd limit' >&2)
