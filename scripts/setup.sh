#!/usr/bin/env bash
# Installs what building and testing Tessary needs on Debian 12, idempotently.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev
  libsqlite3-dev libsqlitecpp-dev nlohmann-json3-dev libsimdjson-dev
  libgtest-dev libbenchmark-dev
  libcurl4-openssl-dev libsodium-dev libpqxx-dev postgresql libsecret-1-dev gnome-keyring libsecret-tools dbus libcpp-httplib-dev libmicrohttpd-dev minisign openssl
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-websockets-dev libxcb1-dev libx11-dev
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core fonts-wqy-microhei
  chromium xdg-utils
  trayer xdotool xbindkeys openbox x11-utils at-spi2-core python3-pyatspi imagemagick sqlite3 dpkg-dev file appstream desktop-file-utils faketime
  librsvg2-bin icnsutils
  lintian
  nginx-light wrk
  libcmark-dev
)

# Node.js and npm drive the browser tests; a machine that already has them (from any
# source) keeps its own, since Debian's packages conflict with other installs.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=300 update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends "${missing[@]}"
fi
