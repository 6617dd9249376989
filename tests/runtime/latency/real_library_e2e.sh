#!/usr/bin/env bash
# The real latency library measuring real protocols on loopback: a V2Ray
# server with vmess, vless and shadowsocks inbounds, an HTTP server, and
# latency_e2e.exe under Wine measuring the matching share links; then the
# same links with the server stopped (-1), and links without a configuration (-2).
# Usage: real_library_e2e.sh LATENCY_E2E_EXE
set -euo pipefail
driver=$1
work_prefix=latency-e2e
source "$(dirname "${BASH_SOURCE[0]}")/loopback_v2ray_servers.sh"
measure() {
  MORVANE_E2E_LINKS="$1" MORVANE_E2E_EXPECT="$2" timeout 60 "$WINE" "$driver" | grep -E '^(ok|UNEXPECTED) '
}

echo "== server running: every link gives a delay"
measure "$links" delay
echo "== links without a configuration: -2"
measure $'trojan://x@127.0.0.1:1\nvless://missing-at-sign' -2
kill "$server"
wait "$server" 2>/dev/null || true
echo "== server stopped: every link gives -1"
measure "$links" -1
echo "real library: all measurements as expected"
