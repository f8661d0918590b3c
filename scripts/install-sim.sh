#!/usr/bin/env bash
# Installs what the PLC simulator needs (npm package node-snap7, built from source) into sim/.
# The demo, the end-to-end tests and the library's peer tests all run that simulator.
# Safe to run again: it does nothing when the installed addon matches the lockfile and loads.
# Needs root for apt-get, Node.js 20 with npm and its headers (/usr/include/node), and the
# Debian and npm registries; no other download is attempted.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sim="$here/sim"
stamp="$sim/node_modules/.pelorin-sim-lock"

log() { printf 'install-sim: %s\n' "$*"; }
die() { printf 'install-sim: error: %s\n' "$*" >&2; exit 1; }

command -v node >/dev/null || die "node is not on PATH (Node.js 20 is expected)"
command -v npm >/dev/null || die "npm is not on PATH"
node_major="$(node -p 'process.versions.node.split(".")[0]')"
[ "$node_major" -ge 20 ] || die "Node.js $(node --version) is too old; 20 or later is needed"

# What node-gyp needs to compile the addon.
source "$here/scripts/apt-packages.sh"
apt_ensure build-essential python3 make g++

# Node's own headers, so node-gyp does not try to download them.
nodedir=/usr
[ -f "$nodedir/include/node/node.h" ] || die "Node.js headers missing: no $nodedir/include/node/node.h"

loads() { (cd "$sim" && node -e "require('node-snap7')") >/dev/null 2>&1; }

if [ -f "$stamp" ] && cmp -s "$stamp" "$sim/package-lock.json" && loads; then
  log "node-snap7 already installed in $sim"
  exit 0
fi

log "building node-snap7 from source in $sim"
# build_from_source skips the prebuilt download (which fails offline); package.json's
# allowScripts lets npm run the addon's install script.
log_file="$(mktemp /tmp/install-sim.XXXXXX.log)"
(
  cd "$sim"
  export npm_config_build_from_source=true
  export npm_config_nodedir="$nodedir"
  export npm_config_update_notifier=false
  export npm_config_fund=false
  export npm_config_audit=false
  export JOBS="${JOBS:-max}"  # node-gyp compiles the addon on every core
  npm ci --no-audit --no-fund --foreground-scripts >"$log_file" 2>&1 \
    || { tail -n 40 "$log_file" >&2; die "npm ci failed (full log: $log_file)"; }
)
# npm may skip an install script without failing; then the addon is missing. Build it directly.
if ! loads; then
  log "the addon was not built by npm ci; running its build"
  (cd "$sim" && npm_config_build_from_source=true npm_config_nodedir="$nodedir" \
     npm rebuild node-snap7 --foreground-scripts >>"$log_file" 2>&1) || true
fi
if ! loads; then
  (cd "$sim" && node -e "require('node-snap7')") >&2 || true
  die "node-snap7 does not load after the install (log: $log_file)"
fi
cp "$sim/package-lock.json" "$stamp"
mv "$log_file" "$sim/node_modules/.pelorin-sim-install.log"
log "node-snap7 installed in $sim"
