package main

/*
#include <stdlib.h>
*/
import "C"

import "unsafe"

// The library's ten entry points. Only MeasureDelay does real work; the
// others exist so that a binding resolving all ten succeeds, and do nothing
// that could harm their caller.

//export SetCallbacks
func SetCallbacks(callbacks unsafe.Pointer) {}

//export CreateV2RayPoint
func CreateV2RayPoint() C.longlong { return 0 }

//export StartV2RayPoint
func StartV2RayPoint(point C.longlong, config *C.char) C.longlong { return -1 }

//export StopV2RayPoint
func StopV2RayPoint(point C.longlong) C.longlong { return 0 }

//export FreeV2RayPoint
func FreeV2RayPoint(point C.longlong) {}

//export QueryStats
func QueryStats(point C.longlong, tag *C.char, direction *C.char) C.longlong { return 0 }

//export MeasureDelay
func MeasureDelay(config *C.char, url *C.char) C.longlong {
	return C.longlong(measureDelay(C.GoString(config), C.GoString(url)))
}

//export InitV2Env
func InitV2Env(assetPath *C.char) {}

//export CheckVersionX
func CheckVersionX() *C.char { return C.CString("morvane-libv2ray (V2Ray 4.34)") }

//export FreeCString
func FreeCString(text *C.char) { C.free(unsafe.Pointer(text)) }

func main() {}
