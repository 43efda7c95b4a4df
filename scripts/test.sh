#!/usr/bin/env bash
# Sets everything up and runs every test: the core tests (plain and under ASan+UBSan),
# lintian on the Debian packages, the fuzz corpora replayed, the Windows build under Wine,
# and the browser tests of the page.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

echo "== core tests (g++)"
scripts/build.sh dev
ctest --preset dev -j2

echo "== Debian packages under lintian --pedantic"
scripts/lint-packages.sh build/dev

echo "== core tests under AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j2

echo "== fuzz corpora replayed (clang 14, libFuzzer + ASan)"
scripts/build.sh fuzz
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="fuzz/corpus/${name#fuzz_}"
  echo "-- $name: replay $corpus, then fuzz for 10 s"
  "$target" -runs=0 "$corpus"
  scratch=$(mktemp -d)
  "$target" -max_total_time=10 -max_len=65536 -print_final_stats=0 "$scratch" "$corpus" 2>&1 | tail -n 3
  rm -rf "$scratch"
done

echo "== Windows: the core, the CLI and the service cross-built with MinGW-w64, tested under Wine"
scripts/windows.sh -j2

if [ -d tests/page ] && [ -f tests/page/package.json ]; then
  echo "== page tests (Chromium)"
  (cd tests/page && npm ci --no-audit --no-fund && npm test)
fi
echo "== desktop program tests (the real program, offscreen and on Xvfb with a tray)"
(cd tests/desktop && npm ci --no-audit --no-fund && npm test)
echo "== all tests passed"
