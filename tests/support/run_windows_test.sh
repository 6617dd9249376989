#!/bin/sh
# The emulator of every Windows test program: runs it under Wine. Arguments:
# the Wine program, then the test program and its arguments.
#
# Only a test that holds the desktop session keeps the run's display (its
# properties, MORVANE_DESKTOP_SESSION_TEST_PROPERTIES, set
# MORVANE_DESKTOP_SESSION=1 beside the lock). Every other test runs without
# one: a Wine process without a display can neither show a window nor take
# the foreground, so nothing such a test starts (the console window of a
# child, an explorer window) can take the foreground from a desktop test or
# clear it.
#
# The first Wine process that needs the desktop starts it with its own
# environment, and a desktop started without the display leaves every later
# window without the foreground. So the desktop is started here first, from
# the display, unless this Wine prefix has it running already.
set -eu

desktop_running() {
  prefix=${WINEPREFIX:-$HOME/.wine}
  for pid in $(pgrep -u "$(id -u)" -f 'explorer.exe /desktop' || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
      return 0
    fi
  done
  return 1
}

if [ -z "${MORVANE_DESKTOP_SESSION:-}" ] && [ -n "${DISPLAY:-}" ]; then
  if ! desktop_running; then
    # Asking for the desktop window starts the desktop and waits until it is up.
    "$1" rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 || true
  fi
  unset DISPLAY
fi
exec "$@"
