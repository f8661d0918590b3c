#!/usr/bin/env bash
# Builds pelorin, its library and the whole-run benchmark in build-bench/ (PELORIN_BUILD_DIR names
# another build directory) and runs the benchmark; the arguments go to it:
#
#   bench/run_bench.sh [--mode loopback|proxy|both] [--scale F] [--diagnose] [--check]
#
# Run as root (the PLC simulator listens on port 102); both modes take about a minute. What it
# measures and prints: the comment at the top of bench/run_bench.cpp.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build="${PELORIN_BUILD_DIR:-build-bench}"

scripts/install-deps.sh >&2
scripts/install-sim.sh >&2
# A build directory of its own needs no tests; an existing one keeps its settings.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 2 --target run_bench >&2
exec "$build/bin/run_bench" "$@"
