#!/usr/bin/env bash
# Installs nodeS7 into bench/nodes7, builds pelorin and the batch benchmark in build-bench/
# (PELORIN_BUILD_DIR names another build directory) and runs it; the arguments go to it:
#
#   bench/batch_bench.sh [--scale F] [--check]
#
# Run as root (the PLC simulator listens on port 102); it takes about a minute. What it measures
# and its targets: the comment at the top of bench/batch_bench.cpp.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
source bench/build_bench.sh
bench/install-nodes7.sh >&2
build_bench batch_bench
exec "$build/bin/batch_bench" "$@"
