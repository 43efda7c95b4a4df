#!/usr/bin/env bash
# Refuses an #include that points up the core's layers (or across to a sibling), which the
# static libraries alone would only catch once a symbol is actually used:
#
#   base → platform → store → {net, backup} → {account, update} → command
#
# and, over the whole tree, one that points the wrong way between its parts: the core
# includes nothing outside it, the service only the lower layers, the shell only the core,
# the tools the core and the shell; tests, benchmarks and fuzz targets sit on top. SQLite
# stays inside the store.
# Usage: layers_check.sh <source dir>
set -euo pipefail
cd "$1"

# What each part of the tree may include besides itself. "core" stands for every layer.
declare -A allowed=(
  [core/base]=""
  [core/platform]="core/base"
  [core/store]="core/base core/platform"
  [core/net]="core/base core/platform"
  [core/backup]="core/base core/platform core/store"
  [core/account]="core/base core/platform core/store core/net"
  [core/update]="core/base core/platform core/net"
  [core/command]="core/base core/platform core/store core/net core/backup core/account core/update"
  [server]="core/base core/platform core/store core/net core/update"
  [shell]="core"
  [tools]="core shell"
  [tests]="core server shell tools"
  [bench]="core server tests"
  [fuzz]="core server tests"
)

# The part a path belongs to: core/<layer> inside the core, else its top folder.
part_of() {
  case $1 in
    core/*/*) local rest=${1#core/}; echo "core/${rest%%/*}" ;;
    *) echo "${1%%/*}" ;;
  esac
}

status=0
while IFS=: read -r file line include; do
  [[ $include =~ \"([a-z_]+/[^\"]*)\" ]] || continue
  target=${BASH_REMATCH[1]}
  [ -z "${allowed[$(part_of "$target")]+set}" ] && continue  # not a part of ours
  self=$(part_of "$file")
  other=$(part_of "$target")
  [ "$self" = "$other" ] && continue
  permitted=" ${allowed[$self]} "
  if [[ $permitted != *" $other "* && ! ($other == core/* && $permitted == *" core "*) ]]; then
    echo "$file:$line: $self may not include $other ($include)"
    status=1
  fi
done < <(grep -rHn --include='*.cpp' --include='*.h' --exclude-dir=node_modules \
           '^#include "' core server shell tools tests bench fuzz || true)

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

# No thread_local object with a destructor: under MinGW's winpthreads its destruction at
# thread exit corrupts the heap. A pointer or a plain number is allowed; anything else is
# refused, whatever its type's destructor does today.
lead='thread_local[[:space:]]+(static[[:space:]]+)?(const[[:space:]]+)?'
plain_number="${lead}(unsigned[[:space:]]+)?(bool|char|int|unsigned|long|short|float|double|size_t|u?int(8|16|32|64)_t)[[:space:]]"
pointer="${lead}[][A-Za-z_:0-9<>,[:space:]]+[*][[:space:]]*(const[[:space:]]+)?[A-Za-z_]"
while IFS=: read -r file line text; do
  code=${text%%//*}
  [[ $code == *thread_local* ]] || continue
  [[ $code =~ $plain_number || $code =~ $pointer ]] && continue
  echo "$file:$line: a thread_local object may have a destructor; hold a pointer or use a ReusePool ($text)"
  status=1
done < <(grep -rHn --include='*.cpp' --include='*.h' --exclude-dir=node_modules -w 'thread_local' \
           core server shell tools tests bench fuzz || true)

[ $status -eq 0 ] && echo "every include follows the layers, no thread_local object has a destructor"
exit $status
