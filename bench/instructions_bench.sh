#!/usr/bin/env bash
# Instructions a variable, counted by callgrind, so that the figures compare across machines:
#
#   bench/instructions_bench.sh [N]        (N variables, default 1000; run as root)
#
# - a one-shot run (its start, profile parse and exit included), batch mode, in the prtg and
#   prometheus kinds: target at most 5,000 instructions a variable;
# - a warm scan of pelorin --serve over HTTP (every thread of the server counted, the client's
#   side not), batch mode, the same kinds: target at most 1,500 a variable;
# - heap allocations a variable in a warm scan, by valgrind's DHAT: two servers, one stopped
#   after its warm-up scans and one after as many and 5 more of each kind; the difference, per
#   scan and variable: target at most 1.
# Each figure is printed beside its target. The simulator serves N merker words on 127.0.0.199
# (BENCH_ADDRESS), the server listens on port 9798 (BENCH_PORT).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/prepare.sh"
source scripts/apt-packages.sh
apt_ensure valgrind curl >&2
bench_build pelorin
cmake --build "$build" -j 2 --target pelorin_serve quabrel >&2

n="${1:-1000}"
address="${BENCH_ADDRESS:-127.0.0.199}"
port="${BENCH_PORT:-9798}"
work="$(mktemp -d)"
sim_pid=""
server_pid=""
stop() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT

# The simulator stops when its standard input ends: a pipe held open by this script.
mkfifo "$work/sim-in"
node sim/plc_sim.js --address "$address" --merkers "fill:$((2 * n + 2)):7" \
  <"$work/sim-in" >"$work/sim.log" 2>&1 &
sim_pid=$!
exec 4>"$work/sim-in"
for _ in $(seq 1 100); do
  grep -q '^ready' "$work/sim.log" 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready' "$work/sim.log" || { cat "$work/sim.log" >&2; exit 1; }

install="$work/install"
mkdir -p "$install"
{
  printf 'IP-Addr....: %s\nSPS-Rack...: 0\nSPS-Slot...: 2\nSPS-Reads..: batch\nSPS-Spacing: 0\n' \
    "$address"
  for ((i = 0; i < n; i++)); do
    printf '* MW%d: Word %d;;Int\n' $((2 * i)) "$i"
  done
} >"$install/Bench.prf"
request="Merkers,Strt=0,To=$((2 * n))"

# Total instructions of a callgrind output file (its "summary:" or "totals:" line).
total_of() { awk '/^(summary|totals):/ { print $2; exit }' "$1"; }

per_variable() { awk -v total="$1" -v n="$n" 'BEGIN { printf "%.0f", total / n }'; }

report() {  # NAME FIGURE TARGET
  local verdict="within"
  [ "$2" -le "$3" ] || verdict="ABOVE"
  printf '%-34s %8s instructions a variable   target %6s   %s\n' "$1" "$2" "$3" "$verdict"
}

for kind in prtg prometheus; do
  echo "$kind" >"$install/Pelorin.Kind"
  (cd "$install" && valgrind --tool=callgrind --callgrind-out-file="$work/run.$kind" \
    "$here/$build/bin/pelorin" Bench.prf "$request" >"$work/run.$kind.out" 2>"$work/run.$kind.err")
  report "one-shot run, $kind" "$(per_variable "$(total_of "$work/run.$kind")")" 5000
done

# The server under callgrind, its counts zeroed after two scans of each kind have compiled the
# profile and opened the kept connection, and dumped after the warm scans.
echo prometheus >"$install/Pelorin.Kind"
(cd "$install" && exec valgrind --tool=callgrind --callgrind-out-file="$work/serve.%p" \
  "$here/$build/bin/pelorin" --serve "127.0.0.1:$port" >"$work/serve.log" 2>&1) &
server_pid=$!
for _ in $(seq 1 300); do
  curl -fs "http://127.0.0.1:$port/-/ready" >/dev/null 2>&1 && break
  sleep 0.2
done
scan_url() {
  printf 'http://127.0.0.1:%s/scan?profile=Bench.prf&request=%s&kind=%s' "$port" "$request" "$1"
}
for kind in prtg prometheus; do
  curl -fs "$(scan_url "$kind")" >/dev/null
  curl -fs "$(scan_url "$kind")" >/dev/null
  callgrind_control -z "$server_pid" >/dev/null 2>&1
  scans=5
  for ((s = 0; s < scans; s++)); do
    curl -fs "$(scan_url "$kind")" >/dev/null
  done
  callgrind_control -d "warm-$kind" "$server_pid" >/dev/null 2>&1
  dump="$(ls -t "$work"/serve.* | grep -v '\.log$' | head -n 1)"
  total="$(total_of "$dump")"
  report "warm scan over HTTP, $kind" \
    "$(awk -v t="$total" -v s="$scans" -v n="$n" 'BEGIN { printf "%.0f", t / s / n }')" 1500
done
kill "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true
server_pid=""

# Blocks allocated by a server that answers `warm` scans of each kind, then stops.
blocks_after() {
  local warm="$1" log="$work/dhat.$1"
  (cd "$install" && exec valgrind --tool=dhat --dhat-out-file=/dev/null \
    "$here/$build/bin/pelorin" --serve "127.0.0.1:$port" >"$log" 2>&1) &
  server_pid=$!
  for _ in $(seq 1 300); do
    curl -fs "http://127.0.0.1:$port/-/ready" >/dev/null 2>&1 && break
    sleep 0.2
  done
  for kind in prtg prometheus; do
    for ((s = 0; s < warm; s++)); do
      curl -fs "$(scan_url "$kind")" >/dev/null
    done
  done
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  sed -n 's/.*Total:.* in \([0-9,]*\) blocks.*/\1/p' "$log" | tr -d ,
}
before="$(blocks_after 2)"
after="$(blocks_after 7)"
printf '%-34s %8s heap allocations a variable   target %6s\n' "warm scan over HTTP, both kinds" \
  "$(awk -v a="$after" -v b="$before" -v n="$n" 'BEGIN { printf "%.2f", (a - b) / 10 / n }')" 1
