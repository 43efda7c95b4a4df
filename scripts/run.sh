#!/usr/bin/env bash
# Sets everything up and runs Tessary against the user's vault.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh dev
exec build/dev/tools/tessary-vault/tessary-vault snapshot
