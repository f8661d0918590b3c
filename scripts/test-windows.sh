#!/usr/bin/env bash
# The Windows side: cross-builds program and library for x86-64 and for i686 (the release) with
# mingw-w64, packs the release ZIP and checks the exports and imports of every binary in it.
# Then runs each build (the i686 one first) in a fresh wine prefix, against the PLC simulator
# on a loopback address: the example documents of all flavours, the trace file (written, held
# by another process, shared for reading; refused as a directory, a second hard link, a FIFO),
# controllers that refuse, reset, never accept or fall silent, that trickle a whole answer past
# its 3 s or answer so late that the run's time limit cuts the reads short, the base-path search
# through the real C:\Prtg_Path.Txt, and libraries that are not beside the program, of the
# other architecture or lacking a function. The i686 build runs under wine32 with qemu-user
# (scripts/wine32-run.sh), and a 32-bit caller of its own checks the library's binary
# interface: plain names, __stdcall, a 4-byte handle, any stack alignment.
# Output is compared byte for byte. Run as root (port 102) from anywhere; JOBS limits the build,
# WINDOWS_ARCHES the builds run (default "i686 x86_64").
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
jobs="${JOBS:-$(nproc)}"
arches="${WINDOWS_ARCHES:-i686 x86_64}"
# Every Windows program runs through it, the 64-bit ones too (wine's 32-bit loader hands them
# to wine64): one prefix, one server.
runner="$here/scripts/wine32-run.sh"
work_dir="$here/build-wine"

step() { printf '\n-- %s\n' "$*"; }
die() { printf 'test-windows: error: %s\n' "$*" >&2; exit 1; }

failures=()
case_prefix=""  # the build a case runs, before its name
fail() {
  failures+=("$case_prefix$1")
  printf 'FAIL %s%s\n' "$case_prefix" "$1"
}
pass() { printf 'ok   %s%s\n' "$case_prefix" "$1"; }
check() {  # name, then a command that must succeed
  local name="$1"
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

# Compares two files byte for byte; on a difference shows both with line ends visible.
expect_file() {
  local name="$1" expected="$2" actual="$3"
  if cmp -s "$expected" "$actual"; then
    pass "$name"
  else
    fail "$name"
    diff -u --label expected --label actual <(cat -A "$expected") <(cat -A "$actual") | head -60 \
      || true
  fi
}

# The file must hold exactly these lines, each ended by CR LF (or by LF with expect_lf_lines).
expect_lines() { expect_with '%s\r\n' "$@"; }
expect_lf_lines() { expect_with '%s\n' "$@"; }
expect_with() {  # format, name, actual file, lines...
  local format="$1" name="$2" actual="$3" expected
  shift 3
  expected="$(mktemp "$tmp/expected.XXXXXX")"
  printf "$format" "$@" >"$expected"
  expect_file "$name" "$expected" "$actual"
}

# ---------------------------------------------------------------------------------------------
step "dependencies"
scripts/install-deps.sh
scripts/install-sim.sh
"$runner" install

step "cross builds"
for tool in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump \
            i686-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done
for arch in x86_64 i686; do
  toolchain=()  # a configured build keeps its compilers
  [ -f "build-win-$arch/CMakeCache.txt" ] \
    || toolchain=(-DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-mingw-$arch.cmake")
  cmake -S . -B "build-win-$arch" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DPELORIN_TESTS=OFF -DPELORIN_BENCH=OFF -DPELORIN_WERROR=ON >/dev/null
  cmake --build "build-win-$arch" -j "$jobs"
done
(cd build-win-i686 && cpack -G ZIP >/dev/null)
mkdir -p "$work_dir"
cc32=(i686-w64-mingw32-gcc-posix -std=c11 -O2 -Wall -Wextra -Werror)
"${cc32[@]}" -static tests/windows/file_holder.c -o "$work_dir/file_holder.exe"
"${cc32[@]}" -static tests/windows/stdcall_caller.c -o "$work_dir/stdcall_caller.exe"
# Libraries that are wrong in one way each: NAME:compiler options.
standins=("lacks-one:-DLACK_CLOCK -Wl,--kill-at" "decorated:" "cdecl:-DCONVENTION= -Wl,--kill-at")
for standin in "${standins[@]}"; do
  mkdir -p "$work_dir/${standin%%:*}"
  # shellcheck disable=SC2086  # the options are words
  "${cc32[@]}" -shared -static-libgcc tests/windows/standin_quabrel.c ${standin#*:} \
    -o "$work_dir/${standin%%:*}/Quabrel.dll"
done

tmp="$(mktemp -d "${TMPDIR:-/tmp}/pelorin-windows.XXXXXX")"
export WINEPREFIX="$tmp/prefix"
sim_pid=""
controllers_pid=""
cleanup() {
  exec 7>&- 8>&-
  for pid in $sim_pid $controllers_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # Only the server of this prefix, with everything that runs under it.
  "$runner" stop || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# ---------------------------------------------------------------------------------------------
step "binaries: exports and imports"
mapfile -t api < <(grep -oE '\bCli_[A-Za-z]+\(' s7/include/quabrel.h | tr -d '(' | sort -u)
[ "${#api[@]}" -eq 16 ] || die "quabrel.h declares ${#api[@]} functions, not 16"

# The DLL names a binary imports, upper case, sorted.
imports() { "$1" -p "$2" | awk '/DLL Name:/ {print toupper($3)}' | sort -u; }
# The names in a DLL's export table.
exports() {
  "$1" -p "$2" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                      on && NF == 0 {on = 0}
                      on {print $NF}' | sort
}
# Only system DLLs: the runtime of the compiler is linked in, nothing travels along.
allowed_imports='^(KERNEL32|MSVCRT|WS2_32|USER32|ADVAPI32)\.DLL$'

check_binaries() {  # label, objdump, PE format, directory holding pelorin.exe and Quabrel.dll
  local label="$1" objdump="$2" format="$3" dir="$4" file bad names
  for file in "$dir/pelorin.exe" "$dir/Quabrel.dll"; do
    if "$objdump" -f "$file" | grep -q "file format $format\$"; then
      pass "$label $(basename "$file") is $format"
    else
      fail "$label $(basename "$file") is not $format"
    fi
    bad="$(imports "$objdump" "$file" | grep -Ev "$allowed_imports" || true)"
    if [ -z "$bad" ]; then
      pass "$label $(basename "$file") imports only $(imports "$objdump" "$file" | tr '\n' ' ')"
    else
      fail "$label $(basename "$file") imports $(echo "$bad" | tr '\n' ' ')"
    fi
  done
  names="$(exports "$objdump" "$dir/Quabrel.dll")"
  if [ "$names" = "$(printf '%s\n' "${api[@]}")" ]; then
    pass "$label Quabrel.dll exports exactly the 16 plain names"
  else
    fail "$label Quabrel.dll exports: $(echo "$names" | tr '\n' ' ')"
  fi
}

check_binaries "x86-64" x86_64-w64-mingw32-objdump pei-x86-64 build-win-x86_64/bin
check_binaries "i686" i686-w64-mingw32-objdump pei-i386 build-win-i686/bin

# The 32-bit functions are __stdcall (as a Snap7 build's), only their exported names are plain.
object="$(find build-win-i686/s7 -name 'quabrel.cpp.obj' | head -n 1)"
decorated="$(i686-w64-mingw32-nm "$object" | awk '$2 == "T" && /Cli_/ {print $3}' | sort)"
# __stdcall names carry the bytes of their arguments, 4 for each on i686.
expected_decorated="$(python3 - s7/include/quabrel.h <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
for name, args in sorted(re.findall(r"S7_API\s+(Cli_\w+)\(([^)]*)\)", text)):
    count = 0 if args.strip() in ("", "void") else len(args.split(","))
    print(f"_{name}@{4 * count}")
EOF
)"
if [ "$decorated" = "$expected_decorated" ]; then
  pass "i686 functions are compiled __stdcall ($(echo "$decorated" | head -n 1) ...)"
else
  fail "i686 functions are not __stdcall as declared: $(echo "$decorated" | tr '\n' ' ')"
fi

version="$(sed -n 's/^project(pelorin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
zip="build-win-i686/Pelorin-$version-win32.zip"
[ -f "$zip" ] || die "no release package $zip"
mkdir -p "$tmp/zip"
python3 - "$zip" "$tmp/zip" >"$tmp/zip.list" <<'EOF'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in sorted(z.namelist()):
        print(name)
    z.extractall(sys.argv[2])
EOF
top="$(basename "$zip" .zip)"
expect_lf_lines "release package holds the installation directory and the note" "$tmp/zip.list" \
  "$top/Boiler.prf" "$top/INSTALL-PRTG.txt" "$top/Pelorin.Kind" "$top/Quabrel.dll" \
  "$top/pelorin.exe"
expect_lf_lines "release package: Pelorin.Kind says prtg" "$tmp/zip/$top/Pelorin.Kind" prtg
expect_file "release package: the example profile" examples/install/Boiler.prf \
  "$tmp/zip/$top/Boiler.prf"
check "release package: the note has Windows line ends" \
  python3 -c 'import sys; t = open(sys.argv[1], "rb").read()
sys.exit(not (t.count(b"\n") > 10 and t.count(b"\n") == t.count(b"\r\n")))' \
  "$tmp/zip/$top/INSTALL-PRTG.txt"
check_binaries "release package" i686-w64-mingw32-objdump pei-i386 "$tmp/zip/$top"

# ---------------------------------------------------------------------------------------------
step "wine prefix"
export HOME="${HOME:-$tmp}"
started=$(date +%s)
# Its server is kept until the cleanup, so no run waits for one to start.
"$runner" setup
echo "prefix ready in $(($(date +%s) - started)) s"
c="$WINEPREFIX/drive_c"
[ -d "$c/windows" ] || die "the prefix has no C: drive at $c"

# Every Windows process of the test, one runner call each; none keeps the listeners' standard
# input open.
wine_exe() { "$runner" run -t 60 "$@" </dev/null 7>&- 8>&-; }

# ---------------------------------------------------------------------------------------------
step "controllers on loopback"
# Addresses of this test's own block, 127.0.0.210 to 127.0.0.229.
addresses=()
for i in $(seq 210 229); do addresses+=("127.0.0.$i"); done
next_address=0

listening() { timeout 2 bash -c "exec 3<>/dev/tcp/$1/102" 2>/dev/null; }

# Starts a listener whose standard input is a FIFO held open on descriptor FD: closing FD
# stops it, and so does the end of this script however it ends. Takes the next address while
# the one tried is taken (exit status 3). Sets started_pid and started_address.
start_listener() {  # fd, log, command... (ADDRESS in the command is replaced)
  local fd="$1" log="$2" address fifo rc
  shift 2
  while [ "$next_address" -lt "${#addresses[@]}" ]; do
    address="${addresses[$next_address]}"
    fifo="$tmp/listener.$fd"
    next_address=$((next_address + 1))
    rm -f "$fifo"
    mkfifo "$fifo"
    "${@//ADDRESS/$address}" <"$fifo" >"$log" 2>&1 7>&- 8>&- &
    started_pid=$!
    eval "exec $fd>\"\$fifo\""
    for _ in $(seq 1 100); do
      if grep -q '^ready' "$log" 2>/dev/null; then
        started_address="$address"
        return 0
      fi
      kill -0 "$started_pid" 2>/dev/null || break
      sleep 0.1
    done
    eval "exec $fd>&-"
    rc=0
    wait "$started_pid" || rc=$?
    [ "$rc" -eq 3 ] || { cat "$log" >&2; die "listener did not start on $address (exit $rc)"; }
  done
  die "no free address in 127.0.0.210-229"
}

start_listener 7 "$tmp/sim.log" node sim/plc_sim.js --config examples/boiler-plc.json \
  --address ADDRESS
sim_pid="$started_pid"
plc="$started_address"
echo "simulator: $plc"

# Controllers that fall silent, reset the connection, never accept it, trickle their answers or
# answer late (ports chosen by them).
start_listener 8 "$tmp/controllers.log" python3 tests/windows/controllers.py ADDRESS
controllers_pid="$started_pid"
read -r -a ready_fields < <(grep -m 1 '^ready' "$tmp/controllers.log")
endpoint() {  # the address of the controller NAME from its ready line
  local field
  for field in "${ready_fields[@]}"; do
    [ "${field%%=*}" != "$1" ] || { echo "${field#*=}"; return 0; }
  done
  die "controllers.py announced no $1"
}
silent="$(endpoint silent)"
reset="$(endpoint reset)"
full="$(endpoint full)"
trickle_read="$(endpoint trickle-read)"
trickle_connect="$(endpoint trickle-connect)"
slow="$(endpoint slow)"
echo "silent: $silent, resetting: $reset, never accepting: $full"
echo "trickling read answers: $trickle_read, trickling confirms: $trickle_connect, slow: $slow"

dead=""
while [ "$next_address" -lt "${#addresses[@]}" ]; do
  candidate="${addresses[$next_address]}"
  next_address=$((next_address + 1))
  if ! listening "$candidate"; then
    dead="$candidate"
    break
  fi
done
[ -n "$dead" ] || die "no address without a listener in 127.0.0.210-229"
echo "nothing listening: $dead"

# An installation directory: the example profile pointed at ADDRESS, and its kind.
make_installation() {  # directory, kind, address
  mkdir -p "$1"
  sed "s/^IP-Addr\.\.\.\.: .*/IP-Addr....: $3/" examples/install/Boiler.prf >"$1/Boiler.prf"
  printf '%s\r\n' "$2" >"$1/Pelorin.Kind"
}

# Runs the program in a Unix directory of the prefix: standard output in $tmp/out, the
# duration in $elapsed_ms. An exit code other than 0 fails the case.
run_in() {  # name, directory, arguments...
  local name="$1" dir="$2" rc=0 begin
  shift 2
  begin=$(date +%s%N)
  (cd "$dir" && wine_exe "$program" "$@" >"$tmp/out" 2>"$tmp/err") || rc=$?
  elapsed_ms=$((($(date +%s%N) - begin) / 1000000))
  if [ "$rc" -ne 0 ]; then
    fail "$name: exit code $rc"
    cat "$tmp/err" >&2
  fi
}

# Time stamps and the controller clock in a trace change from run to run.
mask_trace() {
  local date='[0-3][0-9]\.[01][0-9]\.[0-9]{2}' time='[0-2][0-9]:[0-5][0-9]'
  sed -E "s/^$time:[0-5][0-9] /hh:mm:ss /
          s/^(hh:mm:ss PDU Date\/Time: )$date $time\r\$/\1DD.MM.YY hh:mm\r/" "$1" >"$tmp/trace"
}

at_least_ms() {  # name, lowest, highest
  if [ "$elapsed_ms" -ge "$2" ] && [ "$elapsed_ms" -lt "$3" ]; then
    pass "$1 (${elapsed_ms} ms)"
  else
    fail "$1: ${elapsed_ms} ms, expected $2 to $3"
  fi
}

# ---------------------------------------------------------------------------------------------
# The documents of the example request, in each flavour: the fixture files every suite reads.
request=(Boiler.prf Merkers,Strt=10,To=12)
example_document() {  # kind
  case "$1" in
    prtg | client) echo "$here/tests/fixtures/documents/xml.txt" ;;
    *) echo "$here/tests/fixtures/documents/$1.txt" ;;
  esac
}

# ---------------------------------------------------------------------------------------------
cases_documents() {
  step "example documents"
  for kind in prtg client statistic context; do
    make_installation "$c/inst-$kind" "$kind" "$plc"
    run_in "$kind document" "$c/inst-$kind" "${request[@]}"
    expect_file "$kind document" "$(example_document "$kind")" "$tmp/out"
  done
  # Batched reads through the 32-bit library's multi-item call: the same bytes.
  make_installation "$c/inst-batch" prtg "$plc"
  printf 'SPS-Reads..: batch\n' >>"$c/inst-batch/Boiler.prf"
  run_in "batch document" "$c/inst-batch" "${request[@]}" Profiler.Prf
  expect_file "batch document" "$(example_document prtg)" "$tmp/out"
  expect_lines "batch document: one request" <(grep -a 'Get Batch' "$c/inst-batch/Profiler.Trc" |
    cut -c10-) "Get Batch: Items=1, Bytes=4"
}

# ---------------------------------------------------------------------------------------------
cases_trace_file() {
  step "trace file"
  inst="$c/inst-prtg"
  trace_head=("hh:mm:ss KWT Pelorin Ver 3.2 / 18.01.22"
    "hh:mm:ss KWT Params: Boiler.prf Merkers,Strt=10,To=12 Profiler.Prf")
  trace_connect=("hh:mm:ss SPS Starting Connection..." "hh:mm:ss SPS Connection-Type: PG")
  failure_line="* Trace-File failed..."

  # Another process holds the trace file for writing: a run neither starts nor empties it.
  rm -f "$c/release" "$inst/Profiler.Trc"
  (cd "$inst" && wine_exe 'C:\pelorin\file_holder.exe' hold 'C:\inst-prtg\Profiler.Trc' \
    'C:\release' 30 >"$tmp/holder.out" 2>&1) &
  holder_pid=$!
  for _ in $(seq 1 100); do
    grep -q '^holding' "$tmp/holder.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^holding' "$tmp/holder.out" \
    || { cat "$tmp/holder.out" >&2; die "file holder did not start"; }
  run_in "held trace file" "$inst" "${request[@]}" Profiler.Prf
  expect_lines "held trace file: the failure line alone" "$tmp/out" "$failure_line"
  at_least_ms "held trace file: the pause before the end" 1000 10000
  expect_lines "held trace file: the holder's content is intact" "$inst/Profiler.Trc" \
    "held by another run"
  touch "$c/release"
  holder_rc=0
  wait "$holder_pid" || holder_rc=$?
  [ "$holder_rc" -eq 0 ] && grep -q '^released' "$tmp/holder.out" \
    || fail "file holder: exit $holder_rc, $(tr -d '\r' <"$tmp/holder.out" | tr '\n' ' ')"

  # Once released, the next traced run replaces the file with its own lines.
  run_in "traced run" "$inst" "${request[@]}" Profiler.Prf
  expect_file "traced run: document" "$(example_document prtg)" "$tmp/out"
  mask_trace "$inst/Profiler.Trc"
  expect_lines "traced run: Profiler.Trc" "$tmp/trace" "${trace_head[@]}" \
    "hh:mm:ss KWT IP=$plc,SPS=S7-315" "${trace_connect[@]}" \
    "hh:mm:ss SPS Connected: $plc Rack=0, Slot=2" "hh:mm:ss PDU Requested = 960" \
    "hh:mm:ss PDU Negotiated = 960" "hh:mm:ss PDU Date/Time: DD.MM.YY hh:mm" \
    "hh:mm:ss Get MW: Start=10, Items=2, Size=2" \
    "hh:mm:ss DMP 04 B0  .. .. .. .. .. .. .. .. .. .. .. .." \
    "hh:mm:ss Get MW: Start=12, Items=2, Size=2" \
    "hh:mm:ss DMP 00 03  .. .. .. .. .. .. .. .. .. .. .. .." \
    "hh:mm:ss SPS Ending Connection..."
}

# ---------------------------------------------------------------------------------------------
cases_failing_controllers() {
  step "controllers that refuse, reset, never accept, fall silent"
  failed_document() {  # the error text; sets the array failed_doc
    failed_doc=("" "<Prtg>" "<Error>1</Error>" "<Text>Unit Connection: SPS $1</Text>" "" ""
      "</Prtg>" "")
  }
  failed_trace() {  # address, error text; sets the array failed_lines
    failed_lines=("${trace_head[@]}" "hh:mm:ss KWT IP=$1,SPS=S7-315" "${trace_connect[@]}"
      "hh:mm:ss SPS Connection failed - Retry" "hh:mm:ss SPS Unit Connection --> SPS $2"
      "hh:mm:ss SPS Ending Connection...")
  }
  expect_failed_run() {  # name, installation directory, output file, address, error text
    failed_document "$5"
    expect_lines "$1: document" "$3" "${failed_doc[@]}"
    mask_trace "$2/Profiler.Trc"
    failed_trace "$4" "$5"
    expect_lines "$1: Profiler.Trc" "$tmp/trace" "${failed_lines[@]}"
  }

  make_installation "$c/inst-refused" prtg "$dead"
  run_in "refused connection" "$c/inst-refused" "${request[@]}" Profiler.Prf
  expect_failed_run "refused connection" "$c/inst-refused" "$tmp/out" "$dead" \
    "TCP : Connection refused"
  at_least_ms "refused connection: retried after the pause" 1000 10000

  # Windows reports the controller's RST as WSAECONNRESET; wine 8 reports it as an orderly close.
  make_installation "$c/inst-reset" prtg "$reset"
  run_in "reset connection" "$c/inst-reset" "${request[@]}" Profiler.Prf
  reset_text="TCP : Connection reset by peer"
  grep -q 'Connection closed by peer' "$tmp/out" && reset_text="TCP : Connection closed by peer"
  expect_failed_run "reset connection" "$c/inst-reset" "$tmp/out" "$reset" "$reset_text"
  at_least_ms "reset connection: retried after the pause" 1000 10000

  # A controller that never accepts costs two 3 s connect timeouts; it runs beside the next case.
  make_installation "$c/inst-full" prtg "$full"
  full_begin=$(date +%s%N)
  (cd "$c/inst-full" && wine_exe "$program" "${request[@]}" Profiler.Prf >"$tmp/full.out" \
    2>"$tmp/full.err") &
  full_pid=$!

  # The silent controller keeps a traced run busy for two receive timeouts; meanwhile others may
  # read its trace file but not write it, and a second traced run is turned away.
  make_installation "$c/inst-silent" prtg "$silent"
  busy_begin=$(date +%s%N)
  (cd "$c/inst-silent" && wine_exe "$program" "${request[@]}" Profiler.Prf >"$tmp/busy.out" \
    2>"$tmp/busy.err") &
  busy_pid=$!
  for _ in $(seq 1 200); do
    grep -q 'Connection-Type' "$c/inst-silent/Profiler.Trc" 2>/dev/null && break
    sleep 0.05
  done
  grep -q 'Connection-Type' "$c/inst-silent/Profiler.Trc" 2>/dev/null \
    || die "the run against the silent controller did not get to its connection within 10 s"
  (cd "$c/work" && wine_exe 'C:\pelorin\file_holder.exe' probe 'C:\inst-silent\Profiler.Trc' \
    >"$tmp/probe.out" 2>&1) || true
  tr -d '\r' <"$tmp/probe.out" >"$tmp/probe"
  expect_lf_lines "busy run's trace file: open for reading, closed for writing" "$tmp/probe" \
    "read ok" "write refused"
  run_in "second traced run" "$c/inst-silent" "${request[@]}" Profiler.Prf
  expect_lines "second traced run while the first holds the file: the failure line alone" \
    "$tmp/out" "$failure_line"

  busy_rc=0
  wait "$busy_pid" || busy_rc=$?
  elapsed_ms=$((($(date +%s%N) - busy_begin) / 1000000))
  [ "$busy_rc" -eq 0 ] || { fail "silent controller: exit code $busy_rc"; cat "$tmp/busy.err" >&2; }
  expect_failed_run "silent controller, trace untouched by the second run" "$c/inst-silent" \
    "$tmp/busy.out" "$silent" "TCP : Receive timed out"
  at_least_ms "silent controller: two 3 s timeouts and the pause between" 7000 20000

  full_rc=0
  wait "$full_pid" || full_rc=$?
  elapsed_ms=$((($(date +%s%N) - full_begin) / 1000000))
  [ "$full_rc" -eq 0 ] || { fail "never accepting: exit code $full_rc"; cat "$tmp/full.err" >&2; }
  expect_failed_run "never accepting" "$c/inst-full" "$tmp/full.out" "$full" \
    "TCP : Connection timed out"
  at_least_ms "never accepting: two 3 s connect timeouts and the pause between" 7000 20000
}

# ---------------------------------------------------------------------------------------------
cases_trace_file_refused() {
  step "trace file that is no regular file of its own"
  # A Unix symlink cannot be tried here: wine 8 shows it as a plain file and follows it, where
  # Windows reports a reparse point and the run refuses it.
  local inst="$c/inst-odd-trace" kind
  make_installation "$inst" prtg "$plc"
  # KIND:what stands at Profiler.Trc. The other file is the hard link's first name.
  for kind in "directory:mkdir Profiler.Trc" "second hard link:ln other.txt Profiler.Trc" \
              "FIFO without a reader:mkfifo Profiler.Trc"; do
    rm -rf "$inst/Profiler.Trc"
    printf 'another file\r\n' >"$inst/other.txt"
    (cd "$inst" && ${kind#*:})
    kind="${kind%%:*}"
    run_in "trace file a $kind" "$inst" "${request[@]}" Profiler.Prf
    expect_lines "trace file a $kind: the failure line alone" "$tmp/out" "$failure_line"
    # The pause is 1 s; starting and ending a wine process adds 1 to 2 s.
    at_least_ms "trace file a $kind: ends after the pause, not blocked" 1000 5000
    case "$kind" in
      directory)
        check "trace file a $kind: still an empty directory" \
          test -d "$inst/Profiler.Trc" -a -z "$(ls -A "$inst/Profiler.Trc")" ;;
      "second hard link")
        expect_lines "trace file a $kind: the other file untouched" "$inst/other.txt" \
          "another file"
        check "trace file a $kind: still one file under two names" \
          test "$(stat -c %i:%h "$inst/Profiler.Trc")" = "$(stat -c %i "$inst/other.txt"):2" ;;
      FIFO*)
        check "trace file a $kind: still a FIFO" test -p "$inst/Profiler.Trc" ;;
    esac
  done
  rm -rf "$inst/Profiler.Trc"
}

# ---------------------------------------------------------------------------------------------
# Controllers that answer rightly, but in pieces or late: Winsock's side of the 3 s given to a
# whole answer, and of the run's time limit.
cases_slow_controllers() {
  step "controllers that trickle their answers or answer late"
  # Both read answers (MW10, MW12) fail: the first after 3 s, though its pieces come 0.8 s
  # apart and the whole would take 8 s; the second at once, on the connection the first broke.
  make_installation "$c/inst-trickle-read" prtg "$trickle_read"
  run_in "read answer trickled" "$c/inst-trickle-read" "${request[@]}"
  local read_failed=("<Error>1</Error>" "<Text>MW-Read: SPS TCP : Receive timed out</Text>" "")
  expect_lines "read answer trickled: both reads fail" "$tmp/out" "" "<Prtg>" \
    "${read_failed[@]}" "${read_failed[@]}" "" "</Prtg>" ""
  at_least_ms "read answer trickled: one 3 s timeout, not the whole trickle" 3000 7500

  # The connection confirm in pieces 0.8 s apart, whole after 5.6 s: each attempt gives up
  # after 3 s.
  make_installation "$c/inst-trickle-connect" prtg "$trickle_connect"
  run_in "connection confirm trickled" "$c/inst-trickle-connect" "${request[@]}" Profiler.Prf
  expect_failed_run "connection confirm trickled" "$c/inst-trickle-connect" "$tmp/out" \
    "$trickle_connect" "TCP : Receive timed out"
  at_least_ms "connection confirm trickled: two 3 s timeouts and the pause between" 7000 11000

  # Every answer 2.9 s late, a limit of 10 s: connect (5.8 s) and clock (2.9 s) leave too little
  # for a read. The program's clock starts once wine has started it: about 1 s more outside.
  local inst="$c/inst-slow"
  mkdir -p "$inst"
  printf '%s\r\n' "Description: Boiler house" "IP-Addr....: $slow" "SPS-Rack...: 0" \
    "SPS-Slot...: 2" "SPS-Timeout: 10" "* MW10: A" "* MW12: B" "* MW14: C" "* MW16: D" \
    "* MW18: E" >"$inst/Boiler.prf"
  printf 'prtg\r\n' >"$inst/Pelorin.Kind"
  run_in "slow controller" "$inst" Boiler.prf Merkers,Strt=10,To=20
  expect_lines "slow controller: the run's time limit reached, the document whole" "$tmp/out" \
    "" "<Prtg>" "<Error>1</Error>" \
    "<Text>Run time limit of 10 s reached: 5 variables not read</Text>" "" "" "</Prtg>" ""
  at_least_ms "slow controller: ends within its 10 s" 8500 11000
}

# ---------------------------------------------------------------------------------------------
cases_library_place() {
  step "the library beside the program, and only there"
  start_error() {  # the message; sets the array start_doc
    start_doc=("<Prtg>" "" "<Error>1</Error>" "<Text>$1</Text>" "" "</Prtg>")
  }
  # A Quabrel.dll in the current directory is never picked up.
  cp "build-win-$arch/bin/pelorin.exe" "$c/lonely/"
  cp "build-win-$arch/bin/Quabrel.dll" "$inst/"
  program='C:\lonely\pelorin.exe'
  run_in "library missing beside the program" "$inst" "${request[@]}"
  start_error 'Error 1009: Library C:\lonely\Quabrel.dll missing...'
  expect_lines "library missing beside the program, present in the current directory" "$tmp/out" \
    "${start_doc[@]}"
  rm "$inst/Quabrel.dll"
  # A library of the other word size (a Snap7 build for it, say) does not load.
  cp "build-win-$arch/bin/pelorin.exe" "build-win-$other_arch/bin/Quabrel.dll" "$c/mixed/"
  program='C:\mixed\pelorin.exe'
  run_in "library of the other architecture" "$inst" "${request[@]}"
  start_error 'Error 1009: Library C:\mixed\Quabrel.dll missing...'
  expect_lines "library of the other architecture" "$tmp/out" "${start_doc[@]}"
  if [ "$arch" = i686 ]; then
    # A library that lacks one function, or keeps the "@N" of __stdcall in its names.
    local standin
    for standin in lacks-one decorated; do
      program="C:\\standin-$standin\\pelorin.exe"
      run_in "library $standin" "$inst" "${request[@]}"
      start_error "Error 1009: Library C:\\standin-$standin\\Quabrel.dll missing..."
      expect_lines "library $standin" "$tmp/out" "${start_doc[@]}"
    done
  fi
  program='C:\pelorin\pelorin.exe'
}

# ---------------------------------------------------------------------------------------------
# The 32-bit binary interface, through a caller written as other programs are.
cases_binary_interface() {
  step "32-bit callers of Quabrel.dll"
  local rc standin marker
  rc=0
  (cd "$c/work" && wine_exe 'C:\pelorin\stdcall_caller.exe' 'C:\pelorin\Quabrel.dll' "$plc" \
    >"$tmp/caller.out" 2>&1) || rc=$?
  tr -d '\r' <"$tmp/caller.out" >"$tmp/caller"
  if [ "$rc" -eq 0 ] && tail -n 1 "$tmp/caller" | grep -q '^ok: 0 failed checks'; then
    pass "Quabrel.dll by plain names, __stdcall, 4-byte handle, 28-byte items, stack 0/4/8/12"
  else
    fail "Quabrel.dll called as a 32-bit client does: exit $rc"
    head -40 "$tmp/caller" >&2
  fi
  # The caller tells each wrong library apart: NAME:a line of its output.
  for standin in "lacks-one:FAIL Cli_GetPlcDateTime: not exported under its plain name" \
                 "decorated:FAIL Cli_Create: not exported under its plain name" \
                 "cdecl:the stack pointer is not where a __stdcall callee leaves it"; do
    marker="${standin#*:}"
    standin="${standin%%:*}"
    rc=0
    (cd "$c/work" && wine_exe 'C:\pelorin\stdcall_caller.exe' \
      "C:\\standin-$standin\\Quabrel.dll" "$plc" >"$tmp/caller.out" 2>&1) || rc=$?
    if [ "$rc" -ne 0 ] && grep -qF "$marker" "$tmp/caller.out"; then
      pass "the caller notices a library $standin"
    else
      fail "the caller does not notice a library $standin: exit $rc"
      head -20 "$tmp/caller.out" >&2
    fi
  done
}

# ---------------------------------------------------------------------------------------------
cases_base_path() {
  step 'base path from C:\Prtg_Path.Txt'
  # C:\work is no installation directory: the program turns to C:\Prtg_Path.Txt.
  rm -f "$c/Prtg_Path.Txt"
  run_in "error 1002" "$c/work" "${request[@]}"
  start_error 'Error 1002: File "C:\Prtg_Path.Txt" not found'
  expect_lines 'error 1002: no C:\Prtg_Path.Txt' "$tmp/out" "${start_doc[@]}"

  printf 'C:\\PRTG\r\n\\\\server\\share\r\n' >"$c/Prtg_Path.Txt"
  run_in "error 1003" "$c/work" "${request[@]}"
  start_error 'Error 1003: Invalid Path within Prtg_Path.Txt found'
  expect_lines "error 1003: the last line holds no colon" "$tmp/out" "${start_doc[@]}"

  # The first candidate is an installation of another kind: only prtg counts.
  printf 'D:\\Old\r\nC:\\PRTG\r\n' >"$c/Prtg_Path.Txt"
  make_installation "$c/PRTG/PRTG Network Monitor/Custom Sensors/ExeXml" statistic "$plc"
  run_in "error 1004" "$c/work" "${request[@]}"
  start_error 'Error 1004: Invalid Starting-Path -'
  expect_lines "error 1004: no candidate of the kind prtg" "$tmp/out" "${start_doc[@]}"

  make_installation "$c/PRTG/Custom Sensors/ExeXml" prtg "$plc"
  run_in "found through the base path" "$c/work" "${request[@]}" Profiler.Prf
  expect_file 'found through the base path: C:\PRTG\Custom Sensors\ExeXml' \
    "$(example_document prtg)" "$tmp/out"
  check "found through the base path: the trace lies in the installation directory" \
    test -s "$c/PRTG/Custom Sensors/ExeXml/Profiler.Trc" -a ! -e "$c/work/Profiler.Trc"
}

# ---------------------------------------------------------------------------------------------
# Each build gets fresh folders in the one prefix; the program lies in a folder of its own, and
# every run starts it from another one.
for arch in $arches; do
  case "$arch" in
    i686) other_arch=x86_64 ;;
    x86_64) other_arch=i686 ;;
    *) die "WINDOWS_ARCHES: no build $arch" ;;
  esac
  case_prefix="$arch: "
  step "$arch build"
  rm -rf "$c/pelorin" "$c/work" "$c/lonely" "$c/mixed" "$c/PRTG" "$c"/inst-* "$c"/standin-* \
    "$c/Prtg_Path.Txt" "$c/release"
  mkdir -p "$c/pelorin" "$c/work" "$c/lonely" "$c/mixed"
  cp "build-win-$arch/bin/pelorin.exe" "build-win-$arch/bin/Quabrel.dll" \
    "$work_dir/file_holder.exe" "$work_dir/stdcall_caller.exe" "$c/pelorin/"
  for standin in "${standins[@]}"; do
    mkdir -p "$c/standin-${standin%%:*}"
    cp build-win-i686/bin/pelorin.exe "$work_dir/${standin%%:*}/Quabrel.dll" \
      "$c/standin-${standin%%:*}/"
  done
  program='C:\pelorin\pelorin.exe'
  cases_documents
  cases_trace_file
  cases_trace_file_refused
  cases_failing_controllers
  cases_slow_controllers  # after the cases that define expect_failed_run
  cases_library_place
  cases_base_path
  [ "$arch" != i686 ] || cases_binary_interface
done
case_prefix=""

# ---------------------------------------------------------------------------------------------
if [ "${#failures[@]}" -gt 0 ]; then
  printf '\ntest-windows: %d failed:\n' "${#failures[@]}" >&2
  printf '  %s\n' "${failures[@]}" >&2
  exit 1
fi
printf '\ntest-windows: all passed in %d s\n' "$SECONDS"
