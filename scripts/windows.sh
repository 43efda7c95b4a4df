#!/usr/bin/env bash
# Builds the core, the CLI, the service and their tests for Windows with MinGW-w64, and runs
# the tests under Wine. The third-party libraries are built once from Debian's source
# packages into a cache folder outside the build tree and reused while it is there.
#   scripts/windows.sh [-jN]        (TESSARY_WINDOWS_CACHE overrides the cache folder)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs="${1:--j2}"
cache="${TESSARY_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessary-windows}"
prefix="$cache/prefix"
host=x86_64-w64-mingw32
wine=/usr/lib/wine/wine64

step_start=0
step() {
  if ((step_start)); then echo "-- $step_name: $(($(date +%s) - step_start)) s"; fi
  step_name="$1"
  step_start=$(date +%s)
  [ -n "$1" ] && echo "-- $1"
  return 0
}

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
apt() { DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=300 "$@"; }

step "tools (MinGW-w64, Wine, autotools, NSIS)"
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools wine64
          autoconf automake libtool nsis dpkg-dev cmake ninja-build googletest nlohmann-json3-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt update -q
  apt install -y -q --no-install-recommends "${missing[@]}"
fi

step "sources (Debian source packages)"
sources=(sqlitecpp simdjson libsodium curl libmicrohttpd cpp-httplib cmark)
mkdir -p "$cache/src"
need=()
for s in "${sources[@]}"; do [ -e "$cache/src/$s.unpacked" ] || need+=("$s"); done
if ((${#need[@]})); then
  list=/etc/apt/sources.list.d/tessary-windows-src.sources
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo_cmd tee "$list" >/dev/null
  trap '$sudo_cmd rm -f "$list"' EXIT
  apt update -q >/dev/null
  for s in "${need[@]}"; do
    rm -rf "${cache:?}/src/$s" && mkdir -p "$cache/src/$s"
    (cd "$cache/src/$s" && apt source --download-only "$s" >/dev/null 2>&1 && dpkg-source -x --no-check ./*.dsc tree >/dev/null)
    touch "$cache/src/$s.unpacked"
  done
  $sudo_cmd rm -f "$list"
  trap - EXIT
  apt update -q >/dev/null
fi

# A library is built once; its stamp says it is in the prefix.
built() { [ -e "$prefix/.built-$1" ]; }
mark() { touch "$prefix/.built-$1"; }
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$cache/work"
cross_cmake=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$prefix" -DTESSARY_WINDOWS_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)
cmake_lib() {  # cmake_lib NAME SOURCE_DIR [options...]
  local name=$1 src=$2
  shift 2
  rm -rf "$cache/work/$name"
  cmake -S "$src" -B "$cache/work/$name" "${cross_cmake[@]}" "$@" >/dev/null
  cmake --build "$cache/work/$name" "$jobs" >/dev/null
  cmake --install "$cache/work/$name" >/dev/null
}

step "third-party libraries"
if ! built headers; then
  cp -r /usr/include/nlohmann "$prefix/include/"
  mkdir -p "$prefix/share/cmake" && cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  cp "$cache/src/cpp-httplib/tree/httplib.h" "$prefix/include/"
  # The scripted services of the tests speak plain HTTP here: no OpenSSL for Windows.
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<EOF
Name: cpp-httplib
Description: header-only HTTP server for the tests
Version: 0
Cflags: -I$prefix/include
Libs: -lws2_32 -lcrypt32
EOF
  mark headers
fi
if ! built sqlitecpp; then
  echo "   SQLite and SQLiteCpp"
  cmake_lib sqlitecpp "$cache/src/sqlitecpp/tree" -DSQLITECPP_INTERNAL_SQLITE=ON \
    -DSQLITECPP_RUN_CPPLINT=OFF -DSQLITECPP_RUN_CPPCHECK=OFF -DSQLITECPP_BUILD_TESTS=OFF \
    -DSQLITECPP_BUILD_EXAMPLES=OFF -DSQLITE_ENABLE_COLUMN_METADATA=ON
  cp "$cache/src/sqlitecpp/tree/sqlite3/sqlite3.h" "$prefix/include/"
  mark sqlitecpp
fi
if ! built simdjson; then
  echo "   simdjson"
  cmake_lib simdjson "$cache/src/simdjson/tree" -DSIMDJSON_DEVELOPER_MODE=OFF \
    -DSIMDJSON_ENABLE_THREADS=ON
  mark simdjson
fi
if ! built cmark; then
  echo "   cmark (the tests' CommonMark parser)"
  cmake_lib cmark "$cache/src/cmark/tree" -DCMARK_TESTS=OFF -DCMARK_SHARED=OFF -DCMARK_STATIC=ON
  mark cmark
fi
if ! built googletest; then
  echo "   GoogleTest"
  cmake_lib googletest /usr/src/googletest -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF
  mark googletest
fi
if ! built curl; then
  echo "   curl (Schannel)"
  cmake_lib curl "$cache/src/curl/tree" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_DISABLE_LDAP=ON \
    -DENABLE_MANUAL=OFF -DCURL_STATICLIB=ON -DENABLE_UNICODE=ON
  mark curl
fi
autotools_lib() {  # autotools_lib NAME [configure options...]
  local name=$1
  shift
  rm -rf "$cache/work/$name" && cp -r "$cache/src/$name/tree" "$cache/work/$name"
  (cd "$cache/work/$name" && { [ -x configure ] || autoreconf -fi >/dev/null 2>&1; } && ./configure -q --host=$host --prefix="$prefix" \
     --disable-shared --enable-static "$@" >/dev/null && make "$jobs" -s >/dev/null 2>&1 &&
   make -s install >/dev/null 2>&1)
}
if ! built libsodium; then
  echo "   libsodium"
  autotools_lib libsodium
  mark libsodium
fi
if ! built libmicrohttpd; then
  echo "   libmicrohttpd"
  autotools_lib libmicrohttpd --disable-https --disable-doc --disable-examples --disable-curl \
    --with-threads=auto
  mark libmicrohttpd
fi

step "Tessary for Windows"
cmake --preset windows -DTESSARY_WINDOWS_PREFIX="$prefix" >/dev/null
cmake --build --preset windows "$jobs"

step "tests under Wine"
export WINEPREFIX
WINEPREFIX=$(mktemp -d)
# C.UTF-8: with C or a missing locale Wine cannot name non-ASCII files. The Credential
# Manager always answers on Windows: the keyring tests run against it.
export WINEDEBUG=-all LANG=C.UTF-8 TESSARY_TEST_KEYRING=unlocked
cleanup() { /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"; }
trap cleanup EXIT
"$wine" wineboot --init >/dev/null 2>&1 || true
build="$root/build/windows"
status=0
# Runs one GoogleTest program of the build; prints its counts and each skip's reason.
run_tests() {
  local log="$build/tests/${1%.exe}.log"
  echo "   $1"
  (cd "$build/tests" && "$wine" "$1" --gtest_brief=1) 2>&1 | tr -d '\r' >"$log" || status=1
  grep -E '^\[  FAILED  \]' "$log" || true
  grep -E '^\[==========\]|^\[  (PASSED|SKIPPED) ' "$log"
  echo "   skipped, with the reason each test gives:"
  grep -A1 ': Skipped$' "$log" | grep -v -e '^--$' -e ': Skipped$' | sort | uniq -c | sed 's/^/   /'
}
run_tests core_tests.exe
# The service's own tests, over SQLite: there is no PostgreSQL client for Windows here.
run_tests server_tests.exe

# The service for Windows answers over the network, its data in the folder it was given.
served=$(mktemp -d)
"$wine" "$build/server/tessary-server.exe" --data "Z:$served/data" --listen 127.0.0.1:0 \
  >"$served/out" 2>"$served/err" &
server_pid=$!
for _ in $(seq 50); do [ -s "$served/out" ] && break; sleep 0.2; done
url=$(head -n 1 "$served/out" | tr -d '\r')
code=$(curl -s -o /dev/null -w '%{http_code}' "$url/download/" || true)
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
if [ "$code" = 200 ] && [ -f "$served/data/server.sqlite3" ]; then
  echo "   tessary-server.exe answered $url/download/ with 200"
else
  echo "   tessary-server.exe did not serve (answer '$code'):"; cat "$served/err"; status=1
fi
rm -rf "$served"

step "installer (NSIS), installed and removed silently under Wine"
version=$(sed -n 's/^project(Tessary VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
makensis -V2 -DVERSION="$version" -DBUILD="$build" -DOUT="$build/tessary-setup-$version.exe" \
  packaging/windows/tessary.nsi
local_data="$WINEPREFIX/dosdevices/c:/users/$(id -un)/AppData/Local"
installed="$local_data/Programs/Tessary"
link_command() { "$wine" reg query 'HKCU\Software\Classes\mirabo\shell\open\command' 2>/dev/null | tr -d '\r'; }
check() { if eval "$2"; then echo "   ok: $1"; else echo "   FAILED: $1"; status=1; fi; }
"$wine" "$build/tessary-setup-$version.exe" /S
check "the programs are in %LOCALAPPDATA%\\Programs\\Tessary" \
  '[ -f "$installed/tessary-vault.exe" ] && [ -f "$installed/tessary-server.exe" ]'
check "mirabo:// opens the installed program" 'link_command | grep -q "Programs.Tessary.tessary-vault.exe\" --deep-link"'
"$wine" "$installed/tessary-vault.exe" save \
  '{"id":"","title":"周报","body":"b","tags":[],"created_at":"","updated_at":""}' >/dev/null
check "the installed CLI keeps its vault in %LOCALAPPDATA%\\Tessary" '[ -f "$local_data/Tessary/vault.sqlite3" ]'
# _?= makes the uninstaller run in place and be waited for; it then leaves only itself.
"$wine" "$installed/uninstall.exe" /S "_?=C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Tessary"
check "the uninstaller removes the programs" '[ ! -e "$installed/tessary-vault.exe" ] && [ ! -e "$installed/tessary-server.exe" ]'
check "the uninstaller removes the link handler" '! link_command | grep -q REG_SZ'
check "the uninstaller keeps the user's data" '[ -f "$local_data/Tessary/vault.sqlite3" ]'
step ""
exit $status
