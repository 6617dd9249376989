package main

// The engine features that the generated latency-test configurations use,
// and nothing more: inbounds and outbounds of those protocols, the transports
// they ride on, and the apps every instance needs.
import (
	_ "v2ray.com/core/app/dispatcher"
	_ "v2ray.com/core/app/dns"
	_ "v2ray.com/core/app/log"
	_ "v2ray.com/core/app/policy"
	_ "v2ray.com/core/app/proxyman/inbound"
	_ "v2ray.com/core/app/proxyman/outbound"
	_ "v2ray.com/core/app/router"
	_ "v2ray.com/core/app/stats"

	_ "v2ray.com/core/proxy/blackhole"
	_ "v2ray.com/core/proxy/freedom"
	_ "v2ray.com/core/proxy/http"
	_ "v2ray.com/core/proxy/shadowsocks"
	_ "v2ray.com/core/proxy/socks"
	_ "v2ray.com/core/proxy/trojan"
	_ "v2ray.com/core/proxy/vless/outbound"
	_ "v2ray.com/core/proxy/vmess/outbound"

	_ "v2ray.com/core/transport/internet/http"
	_ "v2ray.com/core/transport/internet/tcp"
	_ "v2ray.com/core/transport/internet/tls"
	_ "v2ray.com/core/transport/internet/websocket"
)
