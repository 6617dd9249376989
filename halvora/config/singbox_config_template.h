// The sing-box configuration of the VPN connection without its node: log,
// cache file, DNS, a TUN inbound and the local mixed inbound on
// 127.0.0.1:2080, two selectors and a direct outbound, route rules and the
// three local rule sets under "Rules/". The port, the two TUN route halves
// and the rule-set paths are what the core process manager relies on.
#pragma once

#include <string_view>

namespace halvora {

inline constexpr std::string_view kSingBoxConfigTemplate = R"json({
  "log": {
    "disabled": false,
    "level": "warn",
    "timestamp": true
  },
  "experimental": {
    "cache_file": {
      "enabled": true,
      "path": "sing-box-cache.db"
    }
  },
  "dns": {
    "servers": [
      {
        "tag": "dns_direct",
        "address": "223.5.5.5",
        "address_strategy": "ipv4_only",
        "strategy": "ipv4_only",
        "detour": "🎯 全球直连"
      },
      {
        "tag": "dns_proxy",
        "address": "tls://1.1.1.1",
        "address_strategy": "ipv4_only",
        "strategy": "ipv4_only",
        "detour": "🚀 节点选择"
      }
    ],
    "rules": [
      {
        "domain": [
          "www.msftconnecttest.com",
          "www.msftncsi.com",
          "dns.msftncsi.com"
        ],
        "server": "dns_direct"
      },
      {
        "outbound": "any",
        "server": "dns_direct",
        "disable_cache": true
      },
      {
        "clash_mode": "Direct",
        "server": "dns_direct"
      },
      {
        "clash_mode": "Global",
        "server": "dns_proxy"
      },
      {
        "rule_set": "geosite-cn",
        "action": "route",
        "server": "dns_direct"
      }
    ],
    "final": "dns_proxy",
    "strategy": "ipv4_only"
  },
  "inbounds": [
    {
      "type": "tun",
      "address": "172.19.0.1/30",
      "route_address": [
        "0.0.0.0/1",
        "128.0.0.0/1"
      ],
      "mtu": 9000,
      "auto_route": true,
      "strict_route": true,
      "stack": "gvisor",
      "sniff": true,
      "sniff_override_destination": true,
      "platform": {
        "http_proxy": {
          "enabled": true,
          "server": "127.0.0.1",
          "server_port": 2080
        }
      }
    },
    {
      "type": "mixed",
      "listen": "127.0.0.1",
      "listen_port": 2080,
      "sniff": true,
      "sniff_override_destination": true,
      "users": []
    }
  ],
  "outbounds": [
    {
      "tag": "🚀 节点选择",
      "type": "selector",
      "outbounds": [
        "🎯 全球直连"
      ]
    },
    {
      "tag": "🐠 漏网之鱼",
      "type": "selector",
      "outbounds": [
        "🚀 节点选择",
        "🎯 全球直连"
      ]
    },
    {
      "tag": "🎯 全球直连",
      "type": "direct"
    }
  ],
  "route": {
    "auto_detect_interface": true,
    "final": "🐠 漏网之鱼",
    "rules": [
      {
        "action": "sniff"
      },
      {
        "protocol": "dns",
        "action": "hijack-dns"
      },
      {
        "domain": [
          "www.msftconnecttest.com",
          "www.msftncsi.com",
          "dns.msftncsi.com"
        ],
        "outbound": "🎯 全球直连"
      },
      {
        "clash_mode": "direct",
        "outbound": "🎯 全球直连"
      },
      {
        "clash_mode": "global",
        "outbound": "🎯 全球直连"
      },
      {
        "domain": [
          "yacd.haishan.me",
          "yacd.metacubex.one",
          "d.metacubex.one",
          "metacubexd.pages.dev"
        ],
        "outbound": "🎯 全球直连"
      },
      {
        "rule_set": "geosite-private",
        "outbound": "🎯 全球直连"
      },
      {
        "rule_set": [
          "geoip-cn",
          "geosite-cn"
        ],
        "outbound": "🎯 全球直连"
      }
    ],
    "rule_set": [
      {
        "tag": "geosite-cn",
        "type": "local",
        "format": "binary",
        "path": "Rules/geosite-cn.srs"
      },
      {
        "tag": "geosite-private",
        "type": "local",
        "format": "binary",
        "path": "Rules/geosite-private.srs"
      },
      {
        "tag": "geoip-cn",
        "type": "local",
        "format": "binary",
        "path": "Rules/geoip-cn.srs"
      }
    ]
  }
})json";

}  // namespace halvora
