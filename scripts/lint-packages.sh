#!/usr/bin/env bash
# Makes the Debian packages from a build folder (default: build/dev) and checks them with
# lintian at its pedantic level: an error or a warning fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/dev}"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
lintian --pedantic --fail-on error,warning "$out"/*.deb
