# Sourced by the benchmark scripts: installs what they need (the simulator's node-snap7, nodeS7
# into bench/nodes7), then `bench_build TARGET` builds pelorin, its library and the benchmark in
# build-bench/ (PELORIN_BUILD_DIR names another build directory) and sets `build`.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
build="${PELORIN_BUILD_DIR:-build-bench}"
scripts/install-deps.sh >&2
scripts/install-sim.sh >&2
bench/install-nodes7.sh >&2

bench_build() {
  # A build directory of its own needs no tests; an existing one keeps its settings.
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" >/dev/null
  else
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" -j 2 --target "$1" >&2
}
