#!/usr/bin/env bash
# Installs everything Ombrin needs to build, run and test on a fresh Debian 12 machine.
# Safe to run again: apt and npm skip what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config ccache clang-19 libclang-rt-19-dev llvm-19 clang-format clang-tidy-19 \
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev \
  libcurl4-openssl-dev libsodium-dev libbrotli-dev brotli libarchive-dev \
  nlohmann-json3-dev libgtest-dev libgmock-dev \
  ca-certificates openssl minisign strace \
  haskell-status-notifier-item-utils haskell-gtk-sni-tray-utils lxqt-panel trayer dunst \
  xvfb xauth weston x11-apps imagemagick dbus dbus-x11 at-spi2-core \
  python3 python3-gi python3-dbus python3-xlib gir1.2-glib-2.0 x11-utils \
  librsvg2-common adwaita-icon-theme fonts-dejavu-core \
  dpkg-dev desktop-file-utils appstream \
  >/dev/null

# Node.js and npm come with the machine image; Debian's own are the fallback.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# The daemon's private Node.js runtime and its build tools come from npm, pinned by package-lock.json.
(cd packages/daemon && npm ci --no-audit --no-fund --loglevel=error)
