#!/usr/bin/env bash
# Builds the Windows test driver confgen and runs it under Wine: share links
# on standard input (or as arguments), one JSON line per link on standard output.
# Usage: bash scripts/confgen.sh 'vless://...' ['ss://...' ...]
#        bash scripts/confgen.sh < links.txt
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
bash scripts/setup-deps.sh >&2
cmake --preset windows >/dev/null
cmake --build --preset windows --target confgen >/dev/null
source scripts/wine-env.sh
wine_start
trap wine_stop EXIT
if (($# > 0)); then
  printf '%s\n' "$@" | wine build/windows/tests/tools/confgen.exe
else
  wine build/windows/tests/tools/confgen.exe
fi
