#!/usr/bin/env bash
# The real latency library measured through the real Halvora.dll as the
# script asks it (testAllRealPing, then probeRoute), on loopback: a V2Ray
# server with vmess, vless and shadowsocks inbounds, an HTTP server, and
# module_latency_e2e.exe under Wine with the matching share links; then the
# same links with the server stopped (-1), and links without a configuration (-2).
# Usage: module_real_library_e2e.sh MODULE_LATENCY_E2E_EXE
set -euo pipefail
driver=$1
V2RAY=${V2RAY:-v2ray}
WINE=${WINE:-wine}

work=$(mktemp -d "${TMPDIR:-/tmp}/module-latency-e2e.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

wait_for_port() {
  local port=$1 deadline=$((SECONDS + 10))
  until python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null; do
    if ((SECONDS >= deadline)); then echo "FAIL: nothing listens on 127.0.0.1:$port" >&2; exit 1; fi
    sleep 0.1
  done
}

uuid=6f1c2e5a-9b3d-4c7e-8a21-3d5f0e9b7c42
password=latency-test-secret
vmess_port=$(free_port); vless_port=$(free_port); ss_port=$(free_port); http_port=$(free_port)

mkdir -p "$work/www"
echo "latency test page" >"$work/www/index.html"
timeout 120 python3 -m http.server "$http_port" --bind 127.0.0.1 --directory "$work/www" >"$work/http.log" 2>&1 &
pids+=($!)

cat >"$work/server.json" <<JSON
{
  "log": {"loglevel": "warning"},
  "inbounds": [
    {"listen": "127.0.0.1", "port": $vmess_port, "protocol": "vmess",
     "settings": {"clients": [{"id": "$uuid", "alterId": 0}]}},
    {"listen": "127.0.0.1", "port": $vless_port, "protocol": "vless",
     "settings": {"clients": [{"id": "$uuid"}], "decryption": "none"}},
    {"listen": "127.0.0.1", "port": $ss_port, "protocol": "shadowsocks",
     "settings": {"method": "aes-128-gcm", "password": "$password", "network": "tcp"}}
  ],
  "outbounds": [{"protocol": "freedom"}]
}
JSON
timeout 120 "$V2RAY" -config "$work/server.json" >"$work/server.log" 2>&1 &
server=$!
pids+=("$server")
for port in "$http_port" "$vmess_port" "$vless_port" "$ss_port"; do wait_for_port "$port"; done

vmess_payload=$(printf '{"v":"2","ps":"vmess","add":"127.0.0.1","port":"%s","id":"%s","aid":"0","net":"tcp"}' "$vmess_port" "$uuid" | base64 -w0)
ss_userinfo=$(printf 'aes-128-gcm:%s' "$password" | base64 -w0)
links="vmess://$vmess_payload
vless://$uuid@127.0.0.1:$vless_port?encryption=none&type=tcp#vless
ss://$ss_userinfo@127.0.0.1:$ss_port#shadowsocks"

export MORVANE_LIBV2RAY_TEST_URL="http://127.0.0.1:$http_port/"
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
