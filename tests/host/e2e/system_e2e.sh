#!/usr/bin/env bash
# The whole system through the real host: a copy of the program folder, a
# bundle that calls every method of TrayIconModule and Halvora, a V2Ray server
# and an HTTP server on 127.0.0.1 for the nodes. Run 1 ends with ExitApp,
# run 2 with quitApp; the transcripts, exit codes, the desktop shortcut and
# the processes left behind are checked.
# Usage: system_e2e.sh PROGRAM_FOLDER   (DISPLAY and the Wine prefix come from the test run)
set -euo pipefail
program_folder=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work_prefix=host-e2e
source "$here/../../runtime/latency/loopback_v2ray_servers.sh"

app=$work/app
cp -r "$program_folder" "$app"
rm -rf "$app/Bundle"
mkdir -p "$app/Bundle" "$app/Rules"
for rule_set in geosite-cn geosite-private geoip-cn; do
  echo "placeholder rule set $rule_set" >"$app/Rules/$rule_set.srs"
done

# The shortcut lands in the prefix's Desktop folder; none is there to begin with.
profile=$("$WINE" cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')
shortcut="$(winepath -u "$profile" 2>/dev/null)/Desktop/Morvane VPN.lnk"
rm -f "$shortcut"

# The proxy cores of this test only: started from its own copy of the program
# folder, under its own Wine prefix. Other tests and programs on the machine
# may run cores of their own at the same time.
app_marker=$(basename "$work")
core_processes() {
  local pid
  for pid in $(pgrep -f 'MorvaneCore\.exe' || true); do
    if tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$app_marker" &&
      tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=${WINEPREFIX:-}"; then
      echo "$pid"
    fi
  done
}

host_pid=
end_host() { [[ -n "$host_pid" ]] && kill "$host_pid" 2>/dev/null || true; rm -f "$shortcut"; cleanup; }
trap end_host EXIT

# run_host NAME BUNDLE_JSON: runs the program to its end; sets `status`.
run_host() {
  local name=$1
  printf '%s' "$2" >"$app/Bundle/index.windows"
  rm -f "$app/Bundle/transcript.jsonl"
  (cd "$app" && exec timeout 200 "$WINE" "$app/nuvexwin.exe") >"$work/$name.log" 2>&1 &
  host_pid=$!
  status=0
  wait "$host_pid" || status=$?
  host_pid=
  cp "$app/Bundle/transcript.jsonl" "$work/$name.jsonl" 2>/dev/null || : >"$work/$name.jsonl"
}

vmess_link=$(sed -n 1p <<<"$links")
vless_link=$(sed -n 2p <<<"$links")
ss_link=$(sed -n 3p <<<"$links")
offline_link="vless://$uuid@127.0.0.1:$(free_port)?encryption=none&type=tcp#offline"

bundle=$(python3 - "$vmess_link" "$vless_link" "$ss_link" "$offline_link" <<'PY'
import json, sys
vmess, vless, ss, offline = sys.argv[1:]
call = lambda name, *args: {"call": name, "args": list(args)}
event = lambda name, ms=20000: {"waitForEvent": name, "timeoutMs": ms}
nodes = [{"id": "vmess", "content": vmess}, {"id": "vless", "content": vless},
         {"id": "shadowsocks", "content": ss}, {"id": "offline", "content": offline}]
print(json.dumps([
    {"transcript": "transcript.jsonl"},
    call("TrayIconModule.getWindowAppState"),
    call("TrayIconModule.HideWindow"), event("nuvexWindowStateChanged"),
    call("TrayIconModule.ShowWindow"), event("nuvexWindowStateChanged"),
    call("TrayIconModule.SetTooltip", "Morvane VPN - end to end"),
    call("TrayIconModule.ShowNotification", "Morvane VPN", "End-to-end run"),
    call("TrayIconModule.isRunningAsAdministrator"),
    call("TrayIconModule.hasDesktopShortcut"),
    call("TrayIconModule.createDesktopShortcut"),
    call("TrayIconModule.hasDesktopShortcut"),
    call("TrayIconModule.openInstalledAppsFolder"),
    call("TrayIconModule.restartAsAdministrator"),
    call("Halvora.multiply", 6, 7),
    call("Halvora.setItem", "value", "key"),
    call("Halvora.getItem", "key"),
    call("Halvora.removeItem", "key"),
    call("Halvora.clear"),
    call("Halvora.getDeviceId"),
    call("Halvora.doPrepare"),
    call("Halvora.setUnlimited", "true"),
    call("Halvora.addReward"),
    call("Halvora.copyTheInviteCode", "MORVANE"),
    call("Halvora.addListener", "EventPing"),
    call("Halvora.removeListeners", 1),
    call("Halvora.testAllRealPing", nodes, "0"),
    event("EventTestSuccess", 90000),
    call("Halvora.getCacheRealPingById", "vless"),
    call("Halvora.cancelAllPingTests"),
    # The run clears its busy flag only after its closing event.
    dict(call("Halvora.probeRoute", vless), againWhileRejectedWith="route_probe_busy", timeoutMs=5000),
    call("Halvora.getVpnStatus"),
    call("Halvora.startV2Ray", vless),
    call("Halvora.getVpnStatus"),
    call("Halvora.stopV2Ray"),
    call("TrayIconModule.ExitApp"),
    call("TrayIconModule.ExitApp"),
    {"wait": 30000},
]))
PY
)

echo "== run 1: every method, ending with ExitApp"
run_host run1 "$bundle"
run1_status=$status
cores_after_run1=$(core_processes)
shortcut_found=no
[[ -f "$shortcut" ]] && shortcut_found=yes

echo "== run 2: quitApp"
run_host run2 '[{"transcript": "transcript.jsonl"}, {"call": "Halvora.getVpnStatus", "args": []}, {"call": "Halvora.quitApp", "args": []}, {"wait": 30000}]'
run2_status=$status
cores_after_run2=$(core_processes)

python3 - "$work/run1.jsonl" "$work/run2.jsonl" <<PY
import json, sys
def lines(path):
    return [json.loads(l) for l in open(path, encoding="utf-8") if l.strip()]
run1, run2 = lines(sys.argv[1]), lines(sys.argv[2])
failures = []
def check(ok, text):
    print(("ok   " if ok else "FAIL ") + text)
    if not ok: failures.append(text)
def results(name, transcript=run1):
    return [l for l in transcript if l.get("call") == name]
def result(name, transcript=run1, index=0):
    found = results(name, transcript)
    return found[index] if -len(found) <= index < len(found) else {}
def events(name):
    return [l for l in run1 if l.get("event") == name]

check($run1_status == 0, "run 1 ended with exit code 0")
check(not [l for l in run1 if "failed" in l], "no call failed in run 1")
called = {l["call"] for l in run1 if "call" in l}
for method in ["getWindowAppState", "ShowWindow", "HideWindow", "SetTooltip", "ShowNotification",
               "isRunningAsAdministrator", "hasDesktopShortcut", "createDesktopShortcut",
               "openInstalledAppsFolder", "restartAsAdministrator", "ExitApp"]:
    check("TrayIconModule." + method in called, "TrayIconModule." + method + " answered")
for method in ["multiply", "setItem", "getItem", "removeItem", "clear", "startV2Ray", "stopV2Ray",
               "probeRoute", "testAllRealPing", "getCacheRealPingById", "getDeviceId", "doPrepare",
               "getVpnStatus", "setUnlimited", "addReward", "copyTheInviteCode", "addListener",
               "removeListeners", "cancelAllPingTests"]:
    check("Halvora." + method in called, "Halvora." + method + " answered")

states = [l["payload"] for l in events("nuvexWindowStateChanged")]
check(states[:2] == ["inactive", "active"], "window state events on hide and show: %s" % states)
check(result("TrayIconModule.getWindowAppState").get("result") in ("active", "inactive"), "getWindowAppState answers a state")
check(result("TrayIconModule.isRunningAsAdministrator").get("result") is True, "Wine runs elevated: isRunningAsAdministrator true")
check(result("TrayIconModule.hasDesktopShortcut", index=0).get("result") is False, "no shortcut at first: hasDesktopShortcut false")
check(result("TrayIconModule.createDesktopShortcut").get("result") is True, "createDesktopShortcut true")
check(result("TrayIconModule.hasDesktopShortcut", index=1).get("result") is True, "hasDesktopShortcut true afterwards")
check("$shortcut_found" == "yes", "the shortcut file is in the prefix's Desktop folder")
check(result("TrayIconModule.restartAsAdministrator").get("result") is True, "already elevated: restartAsAdministrator true")
check(result("Halvora.multiply").get("result") == 42, "multiply(6, 7) is 42")
check(result("Halvora.doPrepare").get("result") is True, "doPrepare true")

pings = {e["payload"]["id"]: e["payload"]["speed"] for e in events("EventPing")}
check(all(0 < pings.get(node, 0) <= 60000 for node in ("vmess", "vless", "shadowsocks")),
      "real delays for the three live nodes: %s" % pings)
check(pings.get("offline") == -1, "the offline node measures -1")
check(len(events("EventTestSuccess")) == 1, "the run's closing event EventTestSuccess arrived once")
probe = result("Halvora.probeRoute", index=-1).get("result")
check(isinstance(probe, (int, float)) and 0 < probe <= 7000, "probeRoute measured a delay: %s" % probe)

start = result("Halvora.startV2Ray")
check(start.get("rejected", {}).get("code") == "E_SINGBOX_START", "startV2Ray rejected with E_SINGBOX_START: %s" % start)
print("     startV2Ray's message: %s" % start.get("rejected", {}).get("message"))
check(result("Halvora.getVpnStatus", index=1).get("result") == "stopped", "status after the failed start: stopped")
check("result" in result("Halvora.stopV2Ray"), "stopV2Ray resolved: %s" % result("Halvora.stopV2Ray"))
check(len(results("TrayIconModule.ExitApp")) == 2, "ExitApp twice: both answered, one exit")
check("""$cores_after_run1""".strip() == "", "no MorvaneCore.exe left after run 1")

check($run2_status == 0, "quitApp ended run 2 with exit code 0")
check(result("Halvora.getVpnStatus", run2).get("result") == "stopped", "run 2 status stopped before quitApp")
check("""$cores_after_run2""".strip() == "", "no MorvaneCore.exe left after run 2")
sys.exit(1 if failures else 0)
PY
