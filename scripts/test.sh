#!/usr/bin/env bash
# Builds everything and runs every test: the layer and format checks, clang-tidy, the unit and
# in-process run tests, the library against the Snap7 peer and a misbehaving server, the built program
# against the PLC simulator, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, a short run of each fuzz target, scans on two threads under
# ThreadSanitizer, and the Windows builds with
# their end-to-end cases (the i686 release under wine32 with qemu, x86-64 under wine64). Run
# from anywhere, as root (the simulator listens on port 102).
#
# Each configuration is built once; the Windows cases run from the one host build. The test
# suites, which mostly wait on their controllers' timeouts, run beside the builds and
# clang-tidy, which keep the cores busy meanwhile. Every step ends with its time
# ("== build: 142 s"); the output of a step run beside others comes whole when it ends.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="${JOBS:-$(nproc)}"
fuzz_seconds="${FUZZ_SECONDS:-20}"
begun=$(date +%s)
logs="$(mktemp -d "${TMPDIR:-/tmp}/pelorin-test.XXXXXX")"
# Each step beside the others in a process group of its own, so that a failure ends it whole.
set -m
declare -A pid_of=() title_of=()
times=()
results=()

current=""
cleanup() {
  local status=$? key
  [ "$status" -eq 0 ] || [ -z "$current" ] || printf '== %s: failed\n' "$current" >&2
  for key in "${!pid_of[@]}"; do
    kill -- "-${pid_of[$key]}" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$logs"
}
trap cleanup EXIT

ended() {
  printf '== %s: %d s\n' "$1" "$2"
  times+=("$(printf '%-22s %5d s' "$1:" "$2")")
}

# step TITLE COMMAND...: runs here, its output as it comes.
step() {
  local title="$1" started
  shift
  printf '\n== %s\n' "$title"
  started=$(date +%s)
  current="$title"
  "$@"
  current=""
  ended "$title" $(($(date +%s) - started))
}

# start KEY TITLE COMMAND...: runs beside the steps that follow, its output kept until awaited.
start() {
  local key="$1" title="$2"
  shift 2
  title_of[$key]="$title"
  (
    started=$(date +%s)
    trap 'echo $(($(date +%s) - started)) >"$logs/$key.time"' EXIT
    "$@"
  ) >"$logs/$key.log" 2>&1 </dev/null &
  pid_of[$key]=$!
  printf '\n== %s: started beside\n' "$title"
}

# await KEY: waits for a started step, then shows its output and time; a failure ends the run.
await() {
  local key="$1" status=0
  wait "${pid_of[$key]}" || status=$?
  unset "pid_of[$key]"
  printf '\n== %s\n' "${title_of[$key]}"
  cat "$logs/$key.log"
  if [ "$status" -ne 0 ]; then
    printf '== %s: failed (exit %d) after %s s\n' "${title_of[$key]}" "$status" \
      "$(cat "$logs/$key.time" 2>/dev/null || echo '?')" >&2
    exit 1
  fi
  ended "${title_of[$key]}" "$(cat "$logs/$key.time")"
  # The verdict of each test run, for the summary at the end.
  local verdict
  verdict="$(grep -E '^[0-9]+% tests passed|^test-windows: all passed' "$logs/$key.log" || true)"
  [ -z "$verdict" ] || results+=("$verdict")
}

dependencies() {
  scripts/install-deps.sh
  scripts/wine32-run.sh install
}

format() {
  git ls-files -z '*.c' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format-14 --dry-run --Werror
  echo "format: $(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' | wc -l) files as clang-format-14 writes them"
}

# The host build, the Windows cases' runner included.
build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_WERROR=ON \
    -DPELORIN_WINDOWS_TESTS=ON -DPELORIN_WINEPREFIX= >/dev/null
  cmake --build build -j "$jobs"
}

clang_tidy() {
  git ls-files -z 'src/*.cpp' 's7/src/*.cpp' | grep -zv '_win32\.cpp$' |
    xargs -0 -P "$jobs" -n 4 clang-tidy-14 -p build --quiet --warnings-as-errors='*'
  echo "clang-tidy: $(git ls-files 'src/*.cpp' 's7/src/*.cpp' | grep -cv '_win32\.cpp$') files, no findings"
}

tests() {
  ctest --test-dir build -LE windows -j "$jobs" --output-on-failure --timeout 300
}

asan_build() {
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPELORIN_SANITIZE=ON -DPELORIN_BENCH=OFF \
    >/dev/null
  cmake --build build-asan -j "$jobs"
}

asan_tests() {
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan -j "$jobs" --output-on-failure --timeout 300
}

# Scans on two threads at once under ThreadSanitizer: only what that test needs is built.
tsan() {
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TSAN=ON \
    -DPELORIN_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target e2e_scan_threads_test pelorin quabrel run_proxy
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -R '^ScanThreads\.' \
    --output-on-failure --timeout 300
}

fuzz() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPELORIN_FUZZ=ON -DPELORIN_TESTS=OFF -DPELORIN_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  local fuzzer name corpus work log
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
}

step "dependencies" dependencies
# The simulator's node-snap7 builds from source: beside the checks and the build.
start sim "simulator" scripts/install-sim.sh
step "layers" scripts/check-layers.sh
step "format" format
step "build" build
await sim
start tests "tests" tests
step "clang-tidy" clang_tidy
step "Windows builds" env JOBS="$jobs" scripts/test-windows.sh builds
start windows "Windows cases" env JOBS="$jobs" WINDOWS_TEST_BUILD="$here/build" \
  scripts/test-windows.sh cases
step "AddressSanitizer build" asan_build
await tests
start asan "tests under AddressSanitizer and UndefinedBehaviorSanitizer" asan_tests
step "fuzz targets, ${fuzz_seconds} s each" fuzz
step "ThreadSanitizer" tsan
await windows
await asan

printf '\n== times\n'
printf '%s\n' "${times[@]}"
printf '%-22s %5d s\n' "whole run:" $(($(date +%s) - begun))
printf '\n'
printf '%s\n' "${results[@]}"
printf '\n== all tests passed\n'
