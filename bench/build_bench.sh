# Sourced by the benchmark scripts: build_bench TARGET installs what the benchmarks need and
# builds TARGET (with pelorin and its library) in build-bench/, or in PELORIN_BUILD_DIR; it
# leaves the build directory in $build.
build_bench() {
  build="${PELORIN_BUILD_DIR:-build-bench}"
  scripts/install-deps.sh >&2
  scripts/install-sim.sh >&2
  # A build directory of its own needs no tests; an existing one keeps its settings.
  if [ -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" >/dev/null
  else
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELORIN_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" -j 2 --target "$1" >&2
}
