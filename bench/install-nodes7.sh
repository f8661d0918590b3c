#!/usr/bin/env bash
# Installs nodeS7 (npm nodes7, as bench/nodes7/package-lock.json pins it) into bench/nodes7, the
# peer of the batch benchmark and nothing else. Safe to run again: it does nothing when the
# installed package matches the lockfile and loads. Needs Node.js 20 with npm and the npm registry.
set -euo pipefail

dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/nodes7"
stamp="$dir/node_modules/.pelorin-nodes7-lock"

log() { printf 'install-nodes7: %s\n' "$*"; }
die() { printf 'install-nodes7: error: %s\n' "$*" >&2; exit 1; }

command -v node >/dev/null || die "node is not on PATH (Node.js 20 is expected)"
command -v npm >/dev/null || die "npm is not on PATH"
loads() { (cd "$dir" && node -e "require('nodes7')") >/dev/null 2>&1; }

if [ -f "$stamp" ] && cmp -s "$stamp" "$dir/package-lock.json" && loads; then
  log "nodes7 already installed in $dir"
  exit 0
fi
log "installing nodes7 in $dir"
(cd "$dir" && npm ci --no-audit --no-fund --ignore-scripts >&2) || die "npm ci failed"
loads || die "nodes7 does not load after the install"
cp "$dir/package-lock.json" "$stamp"
log "nodes7 installed in $dir"
