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
source bench/build_bench.sh
build_bench run_bench
exec "$build/bin/run_bench" "$@"
