#!/usr/bin/env bash
# The one list of Debian packages the station needs to build, run and test.
# Installs only what is missing, so a second run is quick and offline.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  libvips-dev libvips-tools libexiv2-dev libplist-dev libplist++-dev
  libsdbus-c++-dev libsystemd-dev libcpp-httplib-dev libicu-dev libexpat1-dev
  libcurl4-openssl-dev nlohmann-json3-dev
  exiftran libjpeg-turbo-progs
  dbus dbus-daemon
  libgtest-dev libgmock-dev
  python3 procps ccache
  tzdata libglib2.0-bin
  clang libclang-rt-dev
  cups-client xdg-utils systemd
  chromium
  libcups2-dev cups-daemon
)
# Node and npm for the browser tests, unless they are there already (a node from
# another source carries its own npm, which Debian's npm package would conflict with).
command -v node >/dev/null || PACKAGES+=(nodejs)
command -v npm >/dev/null || PACKAGES+=(npm)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
