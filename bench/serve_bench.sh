#!/usr/bin/env bash
# Installs what the serve benchmark needs (the simulator's node-snap7, nodeS7 into bench/nodes7),
# builds pelorin, its library and the benchmark in build-bench/ (PELORIN_BUILD_DIR names another
# build directory) and runs it; the arguments go to it:
#
#   bench/serve_bench.sh [--scale F] [--sizes LIST] [--duration S] [--pelorin PATH] [--check]
#
# Run as root (the PLC simulator listens on port 102); it takes two to three minutes, 60 s of
# them the load. What it measures and its targets: the comment at the top of
# bench/serve_bench.cpp.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build="${PELORIN_BUILD_DIR:-build-bench}"
scripts/install-deps.sh >&2
scripts/install-sim.sh >&2
bench/install-nodes7.sh >&2
# A build directory of its own needs no tests; an existing one keeps its settings.
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j 2 --target serve_bench >&2
exec "$build/bin/serve_bench" "$@"
