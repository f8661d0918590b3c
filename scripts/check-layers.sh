#!/usr/bin/env bash
# Fails when an #include "..." in src/ reaches a folder its own may not include. Bottom to top:
#   core      std only
#   platform  core
#   values    core          (pure: bytes in, a channel out)
#   profile   core, platform, values
#   output    core, platform
#   plc       core          (it traces through core's narrow interface)
#   import    core          (pure: the bytes of engineering exports in, symbols and a profile out)
#   app       all of the above; main.cpp likewise (the loader of --serve names no serve/ file)
#   serve     all of the above and app (the scan server, its own module); nothing includes it
# A file always includes its own folder's headers by folder name too, and in values/ every
# include names its folder, so the rule sees each one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../src"

allowed() {
  case "$1" in
    core) echo "core" ;;
    platform) echo "core platform" ;;
    values) echo "core values" ;;
    profile) echo "core platform values profile" ;;
    output) echo "core platform output" ;;
    plc) echo "core plc" ;;
    import) echo "core import" ;;
    app | .) echo "core platform values profile output plc import app" ;;
    serve) echo "core platform values profile output plc import app serve" ;;
    *) echo "" ;;
  esac
}

bad=0
while IFS= read -r hit; do
  file="${hit%%:*}"
  target="$(sed -E 's/.*#include "([^"]*)".*/\1/' <<<"${hit#*:}")"
  from="$(dirname "$file")"
  if [[ "$target" != */* ]]; then
    # A library's own header, such as quabrel.h, only where the S7 table is declared.
    if [ "$from" = values ] || [ "$target" != quabrel.h ]; then
      echo "check-layers: $file includes $target without its folder" >&2
      bad=1
    fi
    continue
  fi
  to="${target%%/*}"
  if [[ " $(allowed "$from") " != *" $to "* ]]; then
    echo "check-layers: $file includes $target; $from may include only: $(allowed "$from")" >&2
    bad=1
  fi
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' \
           --include='*.in' . | sed 's#^\./##')
# The setup and the records of a run stay in app/: the layers below take what they need.
if grep -rlE '\b(RunContext|Setup)\b' values profile plc import >/dev/null; then
  grep -rlE '\b(RunContext|Setup)\b' values profile plc import |
    sed 's/^/check-layers: names a record of app\/: /' >&2
  bad=1
fi
# ... and so do headers that are not the standard library's (those have no "." or "/").
if grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<[^>]*[./][^>]*>' values >&2; then
  echo "check-layers: values/ includes only core/, values/ and the standard library" >&2
  bad=1
fi
[ "$bad" -eq 0 ] && echo "check-layers: every include of src/ points to a folder its own may include"
exit "$bad"
