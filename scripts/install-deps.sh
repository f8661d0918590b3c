#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Safe to run
# again: only what is missing is installed. Needs root and Debian's registry.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/apt-packages.sh"

packages=(cmake make g++ libgtest-dev clang libclang-rt-14-dev
          nodejs python3
          # Windows: the mingw-w64 cross compilers and wine64 to run the x86-64 build
          g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64)
apt_ensure "${packages[@]}"
command -v npm >/dev/null || { echo "install-deps: npm is missing" >&2; exit 1; }
