# Sourced by the real-library end-to-end scripts: starts, on 127.0.0.1 only,
# an HTTP server and a V2Ray server with vmess, vless and shadowsocks inbounds,
# points the latency library's test URL at the HTTP server, and sets `links`
# (one share link per line for the three inbounds), `uuid`, `vless_port`,
# `server` (the V2Ray server's pid) and `work`. The servers live as long as
# the sourcing script: they are ended, and `work` removed, when it exits, and
# a watcher ends them within a second should it be killed without its exit
# trap running.
# Expects: work_prefix (name of the temporary folder).
V2RAY=${V2RAY:-v2ray}
WINE=${WINE:-wine}

work=$(mktemp -d "${TMPDIR:-/tmp}/$work_prefix.XXXXXX")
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
python3 -m http.server "$http_port" --bind 127.0.0.1 --directory "$work/www" >"$work/http.log" 2>&1 &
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
"$V2RAY" -config "$work/server.json" >"$work/server.log" 2>&1 &
server=$!
pids+=("$server")
# `$$` is the sourcing script; the watcher itself is in `pids`, so the exit
# trap ends it too rather than waiting for it.
(while kill -0 $$ 2>/dev/null; do sleep 1; done; kill "${pids[@]}" 2>/dev/null) >/dev/null 2>&1 &
pids+=($!)
for port in "$http_port" "$vmess_port" "$vless_port" "$ss_port"; do wait_for_port "$port"; done

vmess_payload=$(printf '{"v":"2","ps":"vmess","add":"127.0.0.1","port":"%s","id":"%s","aid":"0","net":"tcp"}' "$vmess_port" "$uuid" | base64 -w0)
ss_userinfo=$(printf 'aes-128-gcm:%s' "$password" | base64 -w0)
links="vmess://$vmess_payload
vless://$uuid@127.0.0.1:$vless_port?encryption=none&type=tcp#vless
ss://$ss_userinfo@127.0.0.1:$ss_port#shadowsocks"

export MORVANE_LIBV2RAY_TEST_URL="http://127.0.0.1:$http_port/"
