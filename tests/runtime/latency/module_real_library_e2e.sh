#!/usr/bin/env bash
# The real latency library measured through the real Halvora.dll as the
# script asks it (testAllRealPing, then probeRoute), on loopback: a V2Ray
# server with vmess, vless and shadowsocks inbounds, an HTTP server, and
# module_latency_e2e.exe under Wine with the matching share links; then the
# same links with the server stopped (-1), and links without a configuration (-2).
# Usage: module_real_library_e2e.sh MODULE_LATENCY_E2E_EXE
set -euo pipefail
driver=$1
work_prefix=module-latency-e2e
source "$(dirname "${BASH_SOURCE[0]}")/loopback_v2ray_servers.sh"
vless_link="vless://$uuid@127.0.0.1:$vless_port?encryption=none&type=tcp#vless"
# measure LINKS EXPECT PROBE PROBE_EXPECT
measure() {
  MORVANE_E2E_LINKS="$1" MORVANE_E2E_EXPECT="$2" MORVANE_E2E_PROBE="$3" MORVANE_E2E_PROBE_EXPECT="$4" \
    timeout 110 "$WINE" "$driver" | grep -E '^(ok|UNEXPECTED) '
}

echo "== server running: every link gives a delay, and so does the probe"
measure "$links" delay "$vless_link" delay
echo "== links without a configuration: -2; a probe without one: -1"
measure $'trojan://x@127.0.0.1:1\nvless://missing-at-sign' -2 "vless://missing-at-sign" -1
kill "$server"
wait "$server" 2>/dev/null || true
echo "== server stopped: every link and the probe give -1"
measure "$links" -1 "$vless_link" -1
echo "real library through the module: all measurements as expected"
