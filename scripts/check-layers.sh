#!/usr/bin/env bash
# Fails when an #include "..." in src/ points upward. The folders of src/ are layers, bottom to
# top: core, platform, output, plc, values and profile, app, and main.cpp. A file includes only
# its own folder or a lower one, so no two folders ever include each other.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../src"

rank() {
  case "$1" in
    core) echo 1 ;;
    platform) echo 2 ;;
    output) echo 3 ;;
    plc) echo 4 ;;
    values | profile) echo 5 ;;
    app) echo 6 ;;
    .) echo 7 ;;
    *) echo 0 ;;
  esac
}

bad=0
while IFS= read -r hit; do
  file="${hit%%:*}"
  target="$(sed -E 's/.*#include "([^"]*)".*/\1/' <<<"${hit#*:}")"
  [[ "$target" == */* ]] || continue  # a library's own header, such as quabrel.h
  from="$(dirname "$file")"
  to="${target%%/*}"
  [ "$from" = "$to" ] && continue
  if [ "$(rank "$from")" -eq 0 ] || [ "$(rank "$to")" -eq 0 ] ||
     [ "$(rank "$to")" -ge "$(rank "$from")" ]; then
    echo "check-layers: $file includes $target, which is not below $from" >&2
    bad=1
  fi
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' \
           --include='*.in' . | sed 's#^\./##')
[ "$bad" -eq 0 ] && echo "check-layers: every include of src/ points to its own folder or below"
exit "$bad"
