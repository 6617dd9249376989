package main

import (
	"context"
	"net/http"
	"os"
	"strings"
	"time"

	core "v2ray.com/core"
	v2net "v2ray.com/core/common/net"
	"v2ray.com/core/infra/conf/serial"
)

// TestURLVariable replaces the default test URL (these machines have no
// internet; tests point it at a loopback HTTP server).
const TestURLVariable = "MORVANE_LIBV2RAY_TEST_URL"

const defaultTestURL = "https://www.gstatic.com/generate_204"

const measureTimeout = 10 * time.Second

// measureDelay starts an engine instance from the configuration, makes one
// HTTP GET of url through the instance's outbound and returns the elapsed
// whole milliseconds (at least 1), or -1 on any failure.
func measureDelay(configJSON, url string) int64 {
	if url == "" {
		url = defaultTestURL
		if override := os.Getenv(TestURLVariable); override != "" {
			url = override
		}
	}
	config, err := serial.LoadJSONConfig(strings.NewReader(configJSON))
	if err != nil {
		return -1
	}
	// The request is dialled through the instance itself, so its local
	// inbounds are not needed; opening them would make every measurement
	// depend on their fixed ports being free.
	config.Inbound = nil
	instance, err := core.New(config)
	if err != nil {
		return -1
	}
	if err := instance.Start(); err != nil {
		instance.Close()
		return -1
	}
	defer instance.Close()

	client := &http.Client{
		Transport: &http.Transport{
			// Every connection is dialled through the instance itself: no local port.
			DialContext: func(ctx context.Context, network, address string) (v2net.Conn, error) {
				destination, err := v2net.ParseDestination(network + ":" + address)
				if err != nil {
					return nil, err
				}
				return core.Dial(ctx, instance, destination)
			},
			DisableKeepAlives: true,
		},
		Timeout: measureTimeout,
	}
	start := time.Now()
	response, err := client.Get(url)
	if err != nil {
		return -1
	}
	response.Body.Close()
	if response.StatusCode >= 400 {
		return -1
	}
	elapsed := time.Since(start).Milliseconds()
	if elapsed < 1 {
		elapsed = 1
	}
	return elapsed
}
