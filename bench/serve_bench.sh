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

source "$(dirname "${BASH_SOURCE[0]}")/prepare.sh"
bench_build serve_bench
exec "$build/bin/serve_bench" "$@"
