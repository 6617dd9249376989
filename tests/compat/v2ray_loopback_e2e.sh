#!/usr/bin/env bash
# End to end on loopback: a real V2Ray server with a vmess (ws), a vless and a
# shadowsocks inbound; for each protocol a share link pointing at it goes
# through confgen, a real V2Ray client runs the generated configuration (only
# its inbound ports moved to free ones) and a page of a local HTTP server is
# fetched through the client's socks and http inbounds. The server's access
# log must show the requests arriving through that protocol's inbound.
#
# Usage: v2ray_loopback_e2e.sh CONFGEN
# V2RAY may name the V2Ray executable (default: v2ray on PATH).
# Everything listens on 127.0.0.1 only; every wait is bounded.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 CONFGEN" >&2
    exit 2
fi
confgen=$1
v2ray=${V2RAY:-v2ray}

for tool in "$v2ray" python3 curl timeout base64; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: '$tool' not found on PATH" >&2
        exit 1
    fi
done
[[ -x $confgen ]] || { echo "FAIL: confgen '$confgen' is not an executable" >&2; exit 1; }

readonly host=127.0.0.1
# Upper bound on every process this script starts, should cleanup never run.
readonly process_lifetime=55
readonly port_deadline_s=5
readonly fetch_timeout_s=5

work=$(mktemp -d "${TMPDIR:-/tmp}/v2ray-compat-e2e.XXXXXX")
pids=()

cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

show_log() {
    echo "--- $1:" >&2
    sed 's/^/    /' "$1" >&2 || true
}

# start_process LOG COMMAND...: runs COMMAND in the background, bounded in
# time, and sets started_pid.
start_process() {
    local log=$1
    shift
    timeout "$process_lifetime" "$@" >"$log" 2>&1 &
    started_pid=$!
    pids+=("$started_pid")
}

# stop_process PID: ends one process started here and forgets it, so that
# cleanup never signals a PID that may have been reused.
stop_process() {
    local pid=$1 kept=() p
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    for p in "${pids[@]}"; do
        [[ $p == "$pid" ]] || kept+=("$p")
    done
    pids=("${kept[@]}")
}

# free_ports N: N distinct loopback ports that were free a moment ago.
free_ports() {
    python3 - "$1" <<'PY'
import socket, sys
sockets = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    sockets.append(s)
print(" ".join(str(s.getsockname()[1]) for s in sockets))
PY
}

# wait_for_ports PID PORT...: true once every port accepts a connection, false
# when PID exits first or the deadline passes.
wait_for_ports() {
    local pid=$1 port
    shift
    local deadline=$((SECONDS + port_deadline_s))
    for port in "$@"; do
        until (: <>"/dev/tcp/$host/$port") 2>/dev/null; do
            kill -0 "$pid" 2>/dev/null || return 1
            ((SECONDS < deadline)) || return 1
            sleep 0.05
        done
    done
}

# start_listening NAME CONFIG_WRITER: picks free ports, lets CONFIG_WRITER
# write the configuration for them and starts V2Ray on it, until it listens
# (three tries: a chosen port may be taken by someone else in between).
# Sets listening_pid and listening_ports.
start_listening() {
    local name=$1 writer=$2 count=$3 attempt
    for attempt in 1 2 3; do
        read -r -a listening_ports <<<"$(free_ports "$count")"
        "$writer" "$work/$name.json" "${listening_ports[@]}"
        start_process "$work/$name.log" "$v2ray" -config "$work/$name.json"
        listening_pid=$started_pid
        if wait_for_ports "$listening_pid" "${listening_ports[@]}"; then
            return 0
        fi
        echo "note: $name did not listen on ${listening_ports[*]} (try $attempt)" >&2
        show_log "$work/$name.log"
        stop_process "$listening_pid"
    done
    fail "$name did not start listening on $host"
}

# --- the web page --------------------------------------------------------
token=$(python3 -c 'import secrets; print(secrets.token_hex(16))')
cat >"$work/http_server.py" <<'PY'
import http.server, os, sys

token, port_file = sys.argv[1], sys.argv[2]

class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = f"halvora compat {token} {self.path}\n".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".part", port_file)
server.serve_forever()
PY
start_process "$work/http_server.log" python3 "$work/http_server.py" "$token" "$work/http_port"
http_pid=$started_pid
deadline=$((SECONDS + port_deadline_s))
until [[ -s $work/http_port ]]; do
    if ! kill -0 "$http_pid" 2>/dev/null || ((SECONDS >= deadline)); then
        show_log "$work/http_server.log"
        fail "the HTTP server did not start"
    fi
    sleep 0.05
done
http_port=$(<"$work/http_port")
wait_for_ports "$http_pid" "$http_port" || fail "the HTTP server does not accept connections on $host:$http_port"

# --- the V2Ray server ----------------------------------------------------
vmess_id=$(python3 -c 'import uuid; print(uuid.uuid4())')
vless_id=$(python3 -c 'import uuid; print(uuid.uuid4())')
ss_method=aes-128-gcm
ss_password=$(python3 -c 'import secrets; print(secrets.token_urlsafe(12))')
ws_path=/halvora-ws

# write_server_config FILE VMESS_PORT VLESS_PORT SS_PORT
write_server_config() {
    python3 - "$@" "$vmess_id" "$vless_id" "$ss_method" "$ss_password" "$ws_path" "$work/server-access.log" <<'PY'
import json, sys
(path, vmess_port, vless_port, ss_port, vmess_id, vless_id, method, password, ws_path,
 access_log) = sys.argv[1:]
inbounds = [
    {"tag": "vmess-in", "listen": "127.0.0.1", "port": int(vmess_port), "protocol": "vmess",
     "settings": {"clients": [{"id": vmess_id, "alterId": 0}]},
     "streamSettings": {"network": "ws", "wsSettings": {"path": ws_path}}},
    {"tag": "vless-in", "listen": "127.0.0.1", "port": int(vless_port), "protocol": "vless",
     "settings": {"clients": [{"id": vless_id}], "decryption": "none"}},
    {"tag": "ss-in", "listen": "127.0.0.1", "port": int(ss_port), "protocol": "shadowsocks",
     "settings": {"method": method, "password": password, "network": "tcp"}},
]
protocols = ["vmess", "vless", "ss"]
config = {
    "log": {"loglevel": "warning", "access": access_log},
    "inbounds": inbounds,
    # One freedom outbound per inbound, so the access log names the inbound used.
    "outbounds": [{"tag": f"via-{p}", "protocol": "freedom"} for p in protocols],
    "routing": {"rules": [{"type": "field", "inboundTag": [f"{p}-in"], "outboundTag": f"via-{p}"}
                          for p in protocols]},
}
with open(path, "w") as f:
    json.dump(config, f, indent=2)
PY
}

start_listening server write_server_config 3
server_pid=$listening_pid
read -r vmess_port vless_port ss_port <<<"${listening_ports[*]}"

# --- one client per protocol ---------------------------------------------
vmess_link() {
    local payload
    payload=$(python3 -c 'import json, sys; print(json.dumps(dict(zip(sys.argv[1::2], sys.argv[2::2]))))' \
        v 2 ps "loopback vmess" add "$host" port "$vmess_port" id "$vmess_id" aid 0 scy auto \
        net ws type none host "$host" path "$ws_path" tls "")
    printf 'vmess://%s' "$(printf '%s' "$payload" | base64 -w0)"
}
vless_link() {
    printf 'vless://%s@%s:%s?encryption=none&security=none&type=tcp#loopback%%20vless' "$vless_id" "$host" "$vless_port"
}
ss_link() {
    printf 'ss://%s@%s:%s#loopback%%20ss' "$(printf '%s:%s' "$ss_method" "$ss_password" | base64 -w0)" "$host" "$ss_port"
}

# write_client_config FILE SOCKS_PORT HTTP_PORT: the generated configuration
# of $generated with its socks and http inbounds moved to the given ports.
write_client_config() {
    python3 - "$generated" "$@" <<'PY'
import json, sys
source, target, socks_port, http_port = sys.argv[1:]
with open(source, encoding="utf-8") as f:
    config = json.load(f)
inbounds = config["inbounds"]
tags = [(i.get("tag"), i.get("protocol")) for i in inbounds]
if tags != [("socks", "socks"), ("http", "http")]:
    sys.exit(f"unexpected inbounds in the generated configuration: {tags}")
inbounds[0]["port"] = int(socks_port)
inbounds[1]["port"] = int(http_port)
with open(target, "w", encoding="utf-8") as f:
    json.dump(config, f, indent=2, ensure_ascii=False)
PY
}

failures=0
for protocol in vmess vless ss; do
    link=$("${protocol}_link")
    echo "== $protocol: $link"
    printf '%s\n' "$link" | "$confgen" >"$work/$protocol.confgen" 2>"$work/$protocol.confgen.err" ||
        { show_log "$work/$protocol.confgen.err"; fail "$protocol: confgen failed"; }
    generated="$work/$protocol.generated.json"
    if ! python3 - "$work/$protocol.confgen" "$generated" <<'PY'; then
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    answer = json.loads(f.readline())
if answer["node"] is None or not isinstance(answer["v2ray"], str):
    sys.exit("the link gave no node or no V2Ray configuration")
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write(answer["v2ray"])
PY
        show_log "$work/$protocol.confgen.err"
        fail "$protocol: no configuration for $link"
    fi

    start_listening "client-$protocol" write_client_config 2
    client_pid=$listening_pid
    read -r socks_port http_in_port <<<"${listening_ports[*]}"

    url="http://$host:$http_port/$protocol"
    expected="halvora compat $token /$protocol"
    ok=true
    for way in socks http; do
        if [[ $way == socks ]]; then
            proxy_args=(--socks5-hostname "$host:$socks_port")
        else
            proxy_args=(--proxy "http://$host:$http_in_port")
        fi
        body=$(curl -fsS --noproxy '' --max-time "$fetch_timeout_s" "${proxy_args[@]}" "$url" 2>"$work/curl.err") || {
            echo "FAIL: $protocol: fetching $url through the client's $way inbound failed: $(<"$work/curl.err")" >&2
            ok=false
            continue
        }
        if [[ $body != "$expected" ]]; then
            echo "FAIL: $protocol: through the $way inbound got '$body', expected '$expected'" >&2
            ok=false
        fi
    done

    # Both requests must have reached the page through this protocol's inbound.
    seen=0
    deadline=$((SECONDS + 3))
    while :; do
        seen=$(grep -cF "accepted tcp:$host:$http_port [via-$protocol]" "$work/server-access.log" 2>/dev/null) || true
        ((seen >= 2 || SECONDS >= deadline)) && break
        sleep 0.05
    done
    if ((seen < 2)); then
        echo "FAIL: $protocol: the server's access log shows $seen of 2 requests through its $protocol inbound" >&2
        ok=false
    fi

    if $ok; then
        echo "ok    $protocol: page fetched through the socks and http inbounds"
    else
        failures=$((failures + 1))
        show_log "$work/client-$protocol.log"
        show_log "$work/server.log"
        show_log "$work/server-access.log"
        echo "--- generated configuration:" >&2
        sed 's/^/    /' "$generated" >&2
    fi
    stop_process "$client_pid"
done

kill -0 "$server_pid" 2>/dev/null || { show_log "$work/server.log"; fail "the V2Ray server exited during the test"; }
echo "3 protocols, $failures failed"
((failures == 0))
