# Sourced by the scripts that run Windows programs: one Wine prefix inside the
# Windows build folder, no Mono/Gecko prompts, no Wine debug chatter.
export WINEPREFIX="${WINEPREFIX:-$ROOT/build/windows/wineprefix}"
export WINEDEBUG=-all
# winemenubuilder off: it would mirror the program's shortcuts into the home folder.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="

# Creates the prefix once (concurrent first starts would race) and keeps one
# wineserver alive so that each process starts in about 0.1 s.
wine_start() {
  mkdir -p "$WINEPREFIX"
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
  fi
  # A new prefix links its Desktop to the home folder; the program's desktop
  # shortcut belongs inside the prefix.
  local desktop
  for desktop in "$WINEPREFIX"/drive_c/users/*/Desktop; do
    if [[ -L "$desktop" ]]; then
      rm "$desktop"
      mkdir "$desktop"
    fi
  done
  wineserver -p
  # The first process after a server start also starts Wine's own services;
  # let that happen here rather than inside a timed test.
  wine cmd /c exit >/dev/null 2>&1 || true
}

wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
}
