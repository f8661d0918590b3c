#!/usr/bin/env bash
# Builds program and library, starts the PLC simulator with the example data,
# runs one scan of the example profile in the example installation directory,
# prints the document and stops the simulator. Extra arguments replace the
# request (default: Boiler.prf Merkers,Strt=10,To=25). PELORIN_BUILD_DIR names
# another build directory than build/.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build="${PELORIN_BUILD_DIR:-build}"

scripts/install-deps.sh demo >&2
scripts/install-sim.sh >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target pelorin quabrel >&2

# The simulator stops by itself when this script ends and its standard input closes.
exec 3> >(node sim/plc_sim.js --config examples/boiler-plc.json >"${TMPDIR:-/tmp}/pelorin-demo-sim.log" 2>&1)
for _ in $(seq 1 100); do
  grep -q '^ready' "${TMPDIR:-/tmp}/pelorin-demo-sim.log" 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready' "${TMPDIR:-/tmp}/pelorin-demo-sim.log" || {
  cat "${TMPDIR:-/tmp}/pelorin-demo-sim.log" >&2
  echo "demo: the simulator did not start" >&2
  exit 1
}

if [ "$#" -eq 0 ]; then
  set -- Boiler.prf Merkers,Strt=10,To=25
fi
cd examples/install
"$here/$build/bin/pelorin" "$@"
exec 3>&-
