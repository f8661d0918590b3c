#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Safe to run
# again: only what is missing is installed. Needs root and Debian's registry.
set -euo pipefail

packages=(cmake make g++ libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
          nodejs python3
          # Windows: the mingw-w64 cross compilers and wine64 to run the x86-64 build
          g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
command -v npm >/dev/null || { echo "install-deps: npm is missing" >&2; exit 1; }
