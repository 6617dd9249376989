# Sourced by the scripts that run Windows programs: one Wine prefix inside the
# Windows build folder, no Mono/Gecko prompts, no Wine debug chatter.
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/windows/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# Creates the prefix once (concurrent first starts would race) and keeps one
# wineserver alive so that each process starts in about 0.1 s.
wine_start() {
  mkdir -p "$WINEPREFIX"
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p
  # The first process after a server start also starts Wine's own services;
  # let that happen here rather than inside a timed test.
  wine cmd /c exit >/dev/null 2>&1 || true
}

wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
}
