#!/usr/bin/env bash
# Runs Morvane VPN's desktop host, nuvexwin.exe, under Wine on this machine:
# builds the program folder (build/windows/app), starts a virtual display when
# none is set, starts a V2Ray server and an HTTP server on 127.0.0.1 to stand
# for the user's proxy nodes, and lets a demo script drive the program through
# both native modules. Saves a screenshot of the display and prints what the
# script received.
# Usage: bash scripts/run.sh      (DEMO_SECONDS: how long the window stays up, default 8)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

bash scripts/setup-deps.sh >&2
app=$ROOT/build/windows/app
demo=$ROOT/build/windows/demo
mkdir -p "$demo"
# Shows the build's progress on one updating line (a line every tenth of the
# way when standard error is no terminal); the whole output goes to the log.
show_progress() {
  local log=$1 line done_count total shown=-1
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    done_count=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    if [[ -t 2 ]]; then
      printf '\r  building: %d of %d steps (%d%%)\033[K' "$done_count" "$total" $((done_count * 100 / total)) >&2
    elif ((done_count * 10 / total != shown)); then
      shown=$((done_count * 10 / total))
      printf '  building: %d of %d steps\n' "$done_count" "$total" >&2
    fi
  done
  [[ -t 2 ]] && printf '\n' >&2
  return 0
}
echo "building the program folder (the first build takes several minutes; log: $demo/build.log)..." >&2
: >"$demo/build.log"
# pipefail: the pipeline fails when the build does.
if ! { cmake --preset windows && cmake --build --preset windows --target nuvexwin Halvora MorvaneCore libv2ray \
  rn_package_async_storage rn_package_svg app_sdk_framework_udk; } 2>&1 | show_progress "$demo/build.log"; then
  tail -n 30 "$demo/build.log" >&2
  echo "run: the build failed (see $demo/build.log)" >&2
  exit 1
fi
mkdir -p "$app/Bundle"
rm -f "$demo/screenshot.png" "$demo/transcript.jsonl" "$app/Bundle/transcript.jsonl"

# The user's nodes: a V2Ray server (vmess, vless, shadowsocks) and a page to fetch through it.
work_prefix=morvane-demo
source tests/runtime/latency/loopback_v2ray_servers.sh
offline_port=$(free_port)

xvfb_pid=
stop_all() {
  [[ -n "${host_pid:-}" ]] && kill "$host_pid" 2>/dev/null || true
  wine_stop
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  cleanup
}
source scripts/wine-env.sh
trap stop_all EXIT

if [[ -z "${DISPLAY:-}" ]]; then
  for number in $(seq 90 120); do
    [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]] && continue
    Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$number"
    break
  done
  sleep 1
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "run: Xvfb did not start" >&2; exit 1; }
fi
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "creating the Wine prefix (first run only: up to a minute)..." >&2
fi
wine_start

vmess_link=$(sed -n 1p <<<"$links")
vless_link=$(sed -n 2p <<<"$links")
ss_link=$(sed -n 3p <<<"$links")
offline_link="vless://$uuid@127.0.0.1:$offline_port?encryption=none&type=tcp#offline"
python3 - "$app/Bundle/index.windows" "$vmess_link" "$vless_link" "$ss_link" "$offline_link" "${DEMO_SECONDS:-8}" <<'PY'
import json, sys
path, vmess, vless, ss, offline, seconds = sys.argv[1:]
call = lambda name, *args: {"call": name, "args": list(args)}
nodes = [{"id": "vmess", "content": vmess}, {"id": "vless", "content": vless},
         {"id": "shadowsocks", "content": ss}, {"id": "offline", "content": offline}]
steps = [
    {"transcript": "transcript.jsonl"},
    call("Halvora.getVpnStatus"),
    call("Halvora.getDeviceId"),
    call("TrayIconModule.isRunningAsAdministrator"),
    call("Halvora.testAllRealPing", nodes, "0"),
    {"waitForEvent": "EventTestSuccess", "timeoutMs": 60000},
    call("Halvora.probeRoute", vless),
    call("TrayIconModule.SetTooltip", "Morvane VPN - latency test finished"),
    call("TrayIconModule.ShowNotification", "Morvane VPN", "Latency test finished"),
    call("TrayIconModule.hasDesktopShortcut"),
    call("TrayIconModule.getWindowAppState"),
    {"wait": int(float(seconds) * 1000)},
    call("TrayIconModule.ExitApp"),
    {"wait": 10000},
]
json.dump(steps, open(path, "w"), indent=1)
PY

echo "starting nuvexwin.exe on display $DISPLAY..." >&2
(cd "$app" && exec wine "$app/nuvexwin.exe") >"$demo/wine.log" 2>&1 &
host_pid=$!

# The screenshot once the script has done its work (the balloon is up then).
transcript=$app/Bundle/transcript.jsonl
deadline=$((SECONDS + 180))
until grep -q '"TrayIconModule.getWindowAppState"' "$transcript" 2>/dev/null; do
  if ! kill -0 "$host_pid" 2>/dev/null || ((SECONDS >= deadline)); then
    echo "run: the program ended or stalled before the demo finished (see $demo/wine.log)" >&2
    exit 1
  fi
  sleep 0.5
done
sleep 3
xwd -root -silent -display "$DISPLAY" | xwdtopnm 2>/dev/null | pnmtopng >"$demo/screenshot.png"

status=0
wait "$host_pid" || status=$?
host_pid=
cp "$transcript" "$demo/transcript.jsonl"
echo "== what the script received (one JSON line each):"
cat "$demo/transcript.jsonl"
echo "== nuvexwin.exe exit code: $status"
echo "== screenshot: $demo/screenshot.png"
exit "$status"
