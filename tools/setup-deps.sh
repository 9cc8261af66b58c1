#!/usr/bin/env bash
# Installs the Debian packages a job needs, only those that are missing.
#   tools/setup-deps.sh          what the main job (tools/run.sh) builds and runs with: the
#                                plug-ins, zuna-host, the generators and the content they make
#   tools/setup-deps.sh --test   also what the test command (tools/test.sh) needs: the test
#                                and benchmark libraries, the sanitizer and check tool chain,
#                                the X server for the editor suites and the real hosts
# One package a line, so that an addition merges as one line.
set -euo pipefail

main=(
    cmake
    ninja-build
    ccache
    g++
    qtbase5-dev
    libqt5xml5
    libboost-dev
    zlib1g-dev
    libx11-dev
    libxtst-dev
    # zuna-host's rate conversion, found through pkg-config.
    pkg-config
    libsamplerate0-dev
    # The skin's caption face and the editor's sans face, read by the resource build.
    fonts-dejavu-extra
    fonts-liberation2
)
test=(
    python3
    libgtest-dev
    libbenchmark-dev
    clang-14
    libclang-rt-14-dev
    lld
    clang-format-14
    clang-tidy-14
    xvfb
    xauth
    # The real-host tests, and the backtrace of a host that dies.
    ardour
    qtractor
    sox
    gdb
    file
)

pkgs=("${main[@]}")
case "${1:-}" in
    "") ;;
    --test|--hosttest) pkgs+=("${test[@]}") ;; # --hosttest: its older name
    *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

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
