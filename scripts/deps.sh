#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the app need. It is the one list of system
# packages; run.sh and test.sh both call it. It only installs what is missing and says what.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcpp-httplib-dev
  libsqlite3-dev sqlite3
  libpq-dev postgresql pgbouncer
  libcurl4-openssl-dev curl
  libevent-dev
  libturbojpeg0-dev
  libpoppler-cpp-dev
  libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core
  libpng-dev
  libnotify-dev libnotify-bin dbus-daemon
  dpkg-dev fakeroot lintian desktop-file-utils appstream librsvg2-bin
  swift swift-proxy swift-object swift-container swift-account memcached
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing system packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "error: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
