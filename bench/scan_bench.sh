#!/usr/bin/env bash
# Installs what the scan benchmark needs (the simulator's node-snap7, nodeS7 into bench/nodes7),
# builds pelorin, its library and the benchmark in build-bench/ (PELORIN_BUILD_DIR names another
# build directory) and runs it; the arguments go to it:
#
#   bench/scan_bench.sh [--scale F] [--sizes LIST] [--diagnose] [--check]
#
# Run as root (the PLC simulator listens on port 102); it takes a few minutes. What it measures
# and its targets: the comment at the top of bench/scan_bench.cpp.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/prepare.sh"
bench_build scan_bench
exec "$build/bin/scan_bench" "$@"
