#!/usr/bin/env bash
# Builds everything and runs every test: the layer and format checks, clang-tidy, the unit and
# in-process run tests, the library against the Snap7 peer and a misbehaving server, the built program
# against the PLC simulator, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, a short run of each fuzz target, and the Windows builds with
# their end-to-end cases (the i686 release under wine32 with qemu, x86-64 under wine64). Run
# from anywhere, as root (the simulator listens on port 102).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="${JOBS:-$(nproc)}"
fuzz_seconds="${FUZZ_SECONDS:-20}"

step() { printf '\n== %s\n' "$*"; }

step "dependencies"
scripts/install-deps.sh
scripts/install-sim.sh

step "layers: includes of src/ point only downward"
scripts/check-layers.sh

step "format: the tracked C and C++ files as clang-format-14 writes them"
git ls-files -z '*.c' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format-14 --dry-run --Werror
echo "format: $(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' | wc -l) files as clang-format-14 writes them"

step "build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_WERROR=ON >/dev/null
cmake --build build -j "$jobs"

step "clang-tidy over src/ and s7/ (the Windows twins are checked by their cross builds)"
git ls-files -z 'src/*.cpp' 's7/src/*.cpp' | grep -zv '_win32\.cpp$' |
  xargs -0 -P "$jobs" -n 4 clang-tidy-14 -p build --quiet --warnings-as-errors='*'
echo "clang-tidy: $(git ls-files 'src/*.cpp' 's7/src/*.cpp' | grep -cv '_win32\.cpp$') files, no findings"

step "tests"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300

step "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPELORIN_SANITIZE=ON -DPELORIN_BENCH=OFF \
  >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 300

step "fuzz targets, ${fuzz_seconds} s each"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELORIN_FUZZ=ON -DPELORIN_TESTS=OFF -DPELORIN_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
for fuzzer in build-fuzz/fuzz/*_fuzzer; do
  name="$(basename "$fuzzer")"
  corpus="fuzz/corpus/${name%_fuzzer}"
  work="$(mktemp -d)"
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "$name: $(ls "$work" | wc -l) corpus files"
  log="$(mktemp)"
  if ! "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=1 \
      "$work" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$name: failed" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$log" || true
  rm -f "$log"
  rm -rf "$work"
done

step "Windows: i686 release build and package under wine32 with qemu, x86-64 build under wine64"
JOBS="$jobs" scripts/test-windows.sh

step "all tests passed"
