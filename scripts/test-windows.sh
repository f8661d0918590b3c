#!/usr/bin/env bash
# The Windows side: cross-builds program and library for x86-64 and for i686 (the release) with
# mingw-w64 and packs the release ZIP; prepares a fresh wine prefix and runs the CTest cases
# labelled "windows" (tests/windows) from a host build of their own:
# - the binaries: PE format, imports of system DLLs only, exactly the 17 plain Cli_ exports,
#   the i686 functions compiled __stdcall; the release package's listing and contents, the
#   install note with Windows line ends (cmake scripts with the cross objdump and nm);
# - each build under wine against the PLC simulator on 127.0.0.210-229 and the scripted
#   controllers of tests/s7: the example documents of all flavours, batched too; the trace
#   file (held by another process, shared for reading; refused as a directory, a second hard
#   link, a FIFO); controllers that refuse, reset, never accept or fall silent, that trickle a
#   whole answer past its 3 s or answer so late that the run's time limit cuts the reads short;
#   the base-path search through the real C:\Prtg_Path.Txt; libraries that are not beside the
#   program, of the other architecture or lacking a function; and a 32-bit caller of its own
#   checking the library's binary interface (plain names, __stdcall, a 4-byte handle, any
#   stack alignment). The i686 build runs under wine32 with qemu-user (scripts/wine32-run.sh).
# Output is compared byte for byte. Run as root (port 102) from anywhere; JOBS limits the build
# and the tests run at once, WINDOWS_ARCHES the builds run (default "i686 x86_64").
#
#   test-windows.sh           all of it
#   test-windows.sh builds    the dependencies, the cross builds and the package only
#   test-windows.sh cases     the prefix and the cases, on the cross builds made before
#
# WINDOWS_TEST_BUILD names a host build configured with -DPELORIN_WINDOWS_TESTS=ON (and no
# PELORIN_WINEPREFIX) whose cases run instead of those of a build of this script's own
# (build-wine-tests): scripts/test.sh runs them from its one build.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="${JOBS:-$(nproc)}"
arches="${WINDOWS_ARCHES:-i686 x86_64}"
runner="$here/scripts/wine32-run.sh"
test_build="${WINDOWS_TEST_BUILD:-$here/build-wine-tests}"
part="${1:-all}"

step() { printf '\n-- %s\n' "$*"; }
die() { printf 'test-windows: error: %s\n' "$*" >&2; exit 1; }

case "$part" in all | builds | cases) ;; *) die "no part $part (all, builds, cases)" ;; esac

if [ "$part" != cases ]; then
  step "dependencies"
  scripts/install-deps.sh
  scripts/install-sim.sh
  "$runner" install

  step "cross builds"
  for arch in x86_64 i686; do
    toolchain=()  # a configured build keeps its compilers
    [ -f "build-win-$arch/CMakeCache.txt" ] \
      || toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-mingw-$arch.cmake")
    cmake -S . -B "build-win-$arch" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DPELORIN_TESTS=OFF -DPELORIN_BENCH=OFF -DPELORIN_WERROR=ON >/dev/null
    cmake --build "build-win-$arch" -j "$jobs"
  done
  (cd build-win-i686 && cpack -G ZIP >/dev/null)
  if [ "$part" = builds ]; then
    printf '\ntest-windows: builds made in %d s\n' "$SECONDS"
    exit 0
  fi
fi
for arch in x86_64 i686; do
  [ -f "build-win-$arch/bin/pelorin.exe" ] || die "no build-win-$arch (test-windows.sh builds)"
done

tmp="$(mktemp -d "${TMPDIR:-/tmp}/pelorin-windows.XXXXXX")"
export WINEPREFIX="$tmp/prefix"
cleanup() {
  # The prefix's server, with everything that runs under it.
  "$runner" stop || true
  rm -rf "$tmp"
}
trap cleanup EXIT

step "wine prefix"
export HOME="${HOME:-$tmp}"
started=$(date +%s)
# Its server is kept until the cleanup, so no run waits for one to start.
"$runner" setup
echo "prefix ready in $(($(date +%s) - started)) s"

step "cases"
if [ -z "${WINDOWS_TEST_BUILD:-}" ]; then
  cmake -S . -B "$test_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_WERROR=ON \
    -DPELORIN_BENCH=OFF -DPELORIN_WINDOWS_TESTS=ON \
    -DPELORIN_WINDOWS_BUILD_i686="$here/build-win-i686" \
    -DPELORIN_WINDOWS_BUILD_x86_64="$here/build-win-x86_64" \
    -DPELORIN_WINE_RUNNER="$runner" -DPELORIN_WINEPREFIX="$WINEPREFIX" >/dev/null
fi
cmake --build "$test_build" -j "$jobs" --target pelorin_windows_tests
# The cases of a build left out: "/ARCH" in the names of its cases, ".I686..." for the
# caller's case. The binaries are checked whatever runs.
pattern=""
for arch in $arches; do
  case "$arch" in i686 | x86_64) ;; *) die "WINDOWS_ARCHES: no build $arch" ;; esac
done
for arch in i686 x86_64; do
  case " $arches " in
    *" $arch "*) ;;
    *) pattern="$pattern|/$arch" ;;
  esac
done
case "$pattern" in *i686*) pattern="$pattern|[.]I686" ;; esac
exclude=()
[ -z "$pattern" ] || exclude=(-E "${pattern#|}")
if ! ctest --test-dir "$test_build" -L windows -j "$jobs" --output-on-failure "${exclude[@]}"; then
  printf '\ntest-windows: failed after %d s\n' "$SECONDS" >&2
  exit 1
fi
printf '\ntest-windows: all passed in %d s\n' "$SECONDS"
