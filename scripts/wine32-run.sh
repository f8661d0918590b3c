#!/usr/bin/env bash
# Runs 32-bit Windows programs, the i686 release build among them, under Debian's wine32.
#
# Where the kernel refuses 32-bit ELF programs, the 32-bit Linux side of wine runs in
# qemu-user. A binfmt_misc entry hands i386 programs to qemu; it lives in a binfmt_misc
# instance of each run's own user and mount namespace (Linux 6.7 and later), so nothing on the
# machine is registered or changed. wineserver is a native 64-bit program and runs outside, one
# persistent server per prefix, started once with its standard streams on /dev/null: a server
# or service started by a test's run would inherit, and hold open, that run's output.
#
#   wine32-run.sh install      the i386 architecture, wine32, qemu-user-static (root, apt)
#   wine32-run.sh setup        install, the mmap library, the prefix $WINEPREFIX and its server
#   wine32-run.sh run [-C DIR] [-t SECONDS] PROGRAM [ARGUMENT...]
#                              one Windows program in the prefix, started in DIR (default: the
#                              current directory); its exit status is the program's, 124 when
#                              it ran out of time (default 120 s)
#   wine32-run.sh stop         ends the prefix's server and every process under it
#
# setup, run and stop need WINEPREFIX; a fresh one for each test run. Run as root: the
# namespace maps root onto itself, so the wine processes inside and the server outside are the
# same user and find the same server socket.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
self="$here/scripts/$(basename "${BASH_SOURCE[0]}")"
wine="${WINE32:-/usr/lib/wine/wine}"
wineserver="${WINESERVER:-/usr/lib/wine/wineserver64}"
qemu=/usr/bin/qemu-i386-static
# The mmap library, one per word size; the dynamic loader replaces $LIB with its own directory
# name, so the 32-bit processes get the fix and the 64-bit ones an empty library.
shim_dir="${WINE32_SHIM_DIR:-$here/build-wine32/shim}"
shim_name=pelorin-mmap-noreplace.so
shim_preload="$shim_dir/\$LIB/$shim_name"

export WINEDEBUG="${WINEDEBUG--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml=}"  # no Mono or Gecko installer

die() { printf 'wine32-run: error: %s\n' "$*" >&2; exit 1; }
usage() { sed -n '/^#   wine32-run/,/^#  *same user/p' "$self" | sed 's/^# \{0,1\}//' >&2; exit 2; }

need_prefix() {
  [ -n "${WINEPREFIX:-}" ] || die "WINEPREFIX is not set"
  case "$WINEPREFIX" in /*) ;; *) die "WINEPREFIX must be an absolute path" ;; esac
}

install() {
  [ "$(id -u)" -eq 0 ] || die "installing needs root"
  source "$here/scripts/apt-packages.sh"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "wine32-run: enabling the i386 architecture"
    dpkg --add-architecture i386
  fi
  # wine32 brings the 32-bit loader and the i386 libc the mmap library links to; the host gcc
  # builds that library, qemu-user-static runs the 32-bit side.
  apt_ensure wine64 wine32:i386 qemu-user-static gcc
}

# Does this machine start 32-bit ELF programs by itself (a kernel with IA-32 emulation)?
native_i386() { "$wine" --version >/dev/null 2>&1; }

# The entry handing i386 ELF executables and shared objects to qemu. F: qemu is opened now,
# so it is found whatever the mount namespace of a later program.
register_i386() {
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || return 1
  printf ':pelorin-i386:M::%s:%s:%s:F' "$magic" "$mask" "$qemu" \
    >/proc/sys/fs/binfmt_misc/register
}

check_namespace() {
  native_i386 && return 0
  [ -x "$qemu" ] || die "$qemu is missing (wine32-run.sh install)"
  local error
  if ! error="$(unshare --user --map-root-user --mount -- "$self" __register 2>&1)"; then
    die "this kernel ($(uname -r)) refuses 32-bit programs and cannot mount a binfmt_misc" \
      "instance of a user namespace's own (Linux 6.7 and later can), so qemu cannot run" \
      "them privately; nothing was registered on the machine. ${error}"
  fi
}

build_shim() {
  local libc32=/lib/i386-linux-gnu/libc.so.6
  [ -f "$libc32" ] || die "$libc32 is missing (wine32-run.sh install)"
  mkdir -p "$shim_dir/lib/i386-linux-gnu" "$shim_dir/lib/x86_64-linux-gnu"
  gcc -m32 -O2 -fPIC -shared -nostdlib -Wall -Wextra -Werror \
    "$here/tests/windows/mmap_noreplace.c" "$libc32" \
    -o "$shim_dir/lib/i386-linux-gnu/$shim_name"
  gcc -shared -nostdlib -x c /dev/null -o "$shim_dir/lib/x86_64-linux-gnu/$shim_name"
  case "$shim_dir" in *[\ :]*) die "LD_PRELOAD cannot name $shim_dir (space or colon)" ;; esac
}

setup() {
  need_prefix
  install
  check_namespace
  build_shim
  mkdir -p "$WINEPREFIX"
  "$wineserver" -p </dev/null >/dev/null 2>&1
  # The prefix's first start brings up the services under the server; they keep these streams.
  local log="$WINEPREFIX.wineboot.log"
  if ! (creating=1 run -t 300 wineboot --init) </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    die "wineboot failed"
  fi
  rm -f "$log"
  [ -d "$WINEPREFIX/drive_c/windows/syswow64" ] || die "the prefix has no 32-bit system folder"
}

run() {
  need_prefix
  local dir="" seconds=120
  while [ "$#" -gt 0 ]; do
    case "$1" in
      -C) dir="$2"; shift 2 ;;
      -t) seconds="$2"; shift 2 ;;
      --) shift; break ;;
      *) break ;;
    esac
  done
  [ "$#" -gt 0 ] || usage
  [ -n "${creating:-}" ] || [ -d "$WINEPREFIX/drive_c" ] || die "no prefix at $WINEPREFIX (wine32-run.sh setup)"
  [ -f "$shim_dir/lib/i386-linux-gnu/$shim_name" ] || die "no mmap library (wine32-run.sh setup)"
  [ -z "$dir" ] || cd "$dir"
  export WINESERVER="$wineserver" LD_PRELOAD="$shim_preload"
  if native_i386; then
    exec timeout "$seconds" "$wine" "$@"
  fi
  exec timeout "$seconds" unshare --user --map-root-user --mount -- "$self" __inside "$@"
}

stop() {
  need_prefix
  # The server ends every process of the prefix with it.
  [ -d "$WINEPREFIX" ] || return 0
  WINESERVER="$wineserver" "$wineserver" -k 2>/dev/null || true
}

[ "$#" -gt 0 ] || usage
command="$1"
shift
case "$command" in
  install) install ;;
  setup) setup ;;
  run) run "$@" ;;
  stop) stop ;;
  # Inside the namespace: only this process tree sees the entry.
  __register) register_i386 ;;
  __inside) register_i386 || die "cannot register qemu for i386 programs"; exec "$wine" "$@" ;;
  *) usage ;;
esac
