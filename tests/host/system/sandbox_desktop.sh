#!/bin/bash
# Gives the Wine prefix a Desktop folder of its own. A new prefix links its
# Desktop to the user's home folder; the shortcut tests must write inside the
# prefix, not into the home folder that every other prefix shares.
set -euo pipefail
# Only a prefix named for the run is changed, never the user's own ~/.wine.
if [[ -z "${WINEPREFIX:-}" ]]; then
  echo "WINEPREFIX is not set: the shortcut tests need a prefix of their own" >&2
  exit 1
fi
prefix="$WINEPREFIX"
# The first process creates the prefix, and the first one after a server start
# starts Wine's own services: both happen here, with the output going nowhere,
# rather than inside a timed test whose output pipe the services would keep open.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
for desktop in "$prefix"/drive_c/users/*/Desktop; do
  if [[ -L "$desktop" ]]; then
    rm "$desktop"
    mkdir "$desktop"
    echo "made $desktop a folder of the prefix"
  fi
done
