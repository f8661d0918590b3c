#!/usr/bin/env bash
# Installs the Debian packages the project needs. Safe to run again: only what is missing is
# installed. Needs root and Debian's registry.
#   install-deps.sh demo   what the demo needs: compiler, CMake, Node
#   install-deps.sh        everything the tests need besides
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/apt-packages.sh"

packages=(cmake make g++ nodejs python3)
if [ "${1:-}" != demo ]; then
  packages+=(libgtest-dev clang libclang-rt-14-dev
             # one formatter version, so the format check does not drift with the machine
             clang-format-14 clang-tidy-14
             # Windows: the mingw-w64 cross compilers and wine64 to run the x86-64 build; the
             # 32-bit run's wine32 comes from scripts/wine32-run.sh
             g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64)
fi
apt_ensure "${packages[@]}"
command -v npm >/dev/null || { echo "install-deps: npm is missing" >&2; exit 1; }
