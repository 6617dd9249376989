// The V2Ray client configuration that every latency test starts from: local
// socks and http inbounds, a direct and a block outbound, routing, DNS, log,
// statistics and policy. The node's outbound is added in front of the outbounds.
#pragma once

#include <string_view>

namespace halvora {

inline constexpr std::string_view kV2RayConfigTemplate = R"json({
  "stats": {},
  "log": {
    "loglevel": "warning"
  },
  "policy": {
    "levels": {
      "8": {
        "handshake": 4,
        "connIdle": 300,
        "uplinkOnly": 1,
        "downlinkOnly": 1
      }
    },
    "system": {
      "statsOutboundUplink": true,
      "statsOutboundDownlink": true
    }
  },
  "inbounds": [
    {
      "tag": "socks",
      "port": 10808,
      "listen": "127.0.0.1",
      "protocol": "socks",
      "settings": {
        "auth": "noauth",
        "udp": true,
        "userLevel": 8
      },
      "sniffing": {
        "enabled": true,
        "destOverride": [
          "http",
          "tls"
        ]
      }
    },
    {
      "tag": "http",
      "port": 10809,
      "listen": "127.0.0.1",
      "protocol": "http",
      "settings": {
        "userLevel": 8
      },
      "sniffing": {
        "enabled": true,
        "destOverride": [
          "http",
          "tls"
        ]
      }
    }
  ],
  "outbounds": [
    {
      "protocol": "freedom",
      "settings": {},
      "tag": "direct"
    },
    {
      "protocol": "blackhole",
      "tag": "block",
      "settings": {
        "response": {
          "type": "http"
        }
      }
    }
  ],
  "routing": {
    "domainStrategy": "IPIfNonMatch",
    "domainMatcher": "mph",
    "rules": [
      {
        "type": "field",
        "outboundTag": "direct",
        "inboundTag": null,
        "domain": null,
        "port": null,
        "ip": [],
        "enabled": true
      }
    ]
  },
  "dns": {
    "hosts": {},
    "servers": []
  }
})json";

}  // namespace halvora
