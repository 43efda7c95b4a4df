#!/usr/bin/env bash
# Refuses an #include that points up the core's layers (or across to a sibling), which the
# static libraries alone would only catch once a symbol is actually used:
#
#   base → platform → store → {net, backup} → {account, update} → command
#
# The service shares only the lower layers, and SQLite stays inside the store.
# Usage: layers_check.sh <source dir>
set -euo pipefail
cd "$1"

declare -A allowed=(
  [core/base]=""
  [core/platform]="base"
  [core/store]="base platform"
  [core/net]="base platform"
  [core/backup]="base platform store"
  [core/account]="base platform store net"
  [core/update]="base platform net"
  [core/command]="base platform store net backup account update"
  [server]="base platform store net update"
)

status=0
for folder in "${!allowed[@]}"; do
  self=${folder#core/}
  while IFS=: read -r file line include; do
    [[ $include =~ \"core/([a-z_]+)/ ]] || continue
    layer=${BASH_REMATCH[1]}
    [ "$layer" = "$self" ] && continue
    if [[ " ${allowed[$folder]} " != *" $layer "* ]]; then
      echo "$file:$line: $folder may not include core/$layer ($include)"
      status=1
    fi
  done < <(grep -Hn '^#include "core/' "$folder"/*.cpp "$folder"/*.h 2>/dev/null || true)
done

# SQLite stays inside the store: the rest of the core asks VaultStore, and only tests,
# benchmarks and fuzz targets reach its connection (core/store/vault_connection.h).
while IFS=: read -r file line include; do
  echo "$file:$line: only core/store may use SQLite directly ($include)"
  status=1
done < <(grep -rHn --include='*.cpp' --include='*.h' -E '^#include [<"](SQLiteCpp/|sqlite3\.h)' \
           core | grep -v '^core/store/' || true)
while IFS=: read -r file line include; do
  echo "$file:$line: only the store, tests, benchmarks and fuzz targets reach the connection ($include)"
  status=1
done < <(grep -rHn --include='*.cpp' --include='*.h' '^#include "core/store/vault_connection.h"' \
           core server shell tools | grep -v '^core/store/' || true)

[ $status -eq 0 ] && echo "every include follows the layers"
exit $status
