#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only when something is missing.
# Usage: tools/setup-deps.sh [--hosttest]   (--hosttest adds Ardour, Qtractor and sox for the real-host tests)
set -euo pipefail

pkgs=(cmake ninja-build ccache g++ pkg-config python3
      qtbase5-dev libqt5xml5 libboost-dev zlib1g-dev
      libgtest-dev libbenchmark-dev
      clang-14 libclang-rt-14-dev lld clang-format-14 clang-tidy-14
      libx11-dev libxtst-dev libsamplerate0-dev xvfb xauth fonts-dejavu-extra fonts-liberation2)
if [ "${1:-}" = "--hosttest" ] || [ "${ZUNA_HOSTTEST:-0}" = "1" ]; then
    pkgs+=(ardour sox xvfb qtractor)
fi

missing=()
for p in "${pkgs[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
