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

# Starts Wine's desktop process from here and keeps it up until wine_stop.
# Left to itself, the first program that needs a window starts it, and Wine
# hands that program's standard error on to it: a caller reading that output
# (ctest) then waits for the desktop process to end, which under a parallel
# run is long after the program did. A console process reading a pipe that
# nothing writes to keeps the desktop in use; it ends with this shell.
wine_keep_desktop() {
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  exec {WINE_DESKTOP_KEEPER_FD}<>"$fifo"
  rm "$fifo"
  wine cmd /q <&"$WINE_DESKTOP_KEEPER_FD" >/dev/null 2>&1 &
  # Any call that needs the desktop window starts the desktop process and waits for it.
  if ! wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1; then
    echo "wine-env: the desktop process did not start; the first program with a window will start it" >&2
  fi
}

wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [[ -n ${WINE_DESKTOP_KEEPER_FD:-} ]]; then
    exec {WINE_DESKTOP_KEEPER_FD}>&-
    unset WINE_DESKTOP_KEEPER_FD
  fi
}
