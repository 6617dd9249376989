package main

/*
#include <stdlib.h>
*/
import "C"

import (
	"os"
	"unsafe"
)

// The library's ten entry points. Only MeasureDelay does real work; the
// others exist so that a binding resolving all ten succeeds, and do nothing
// that could harm their caller.
//
// A panic that left an entry point would end the whole host process, so
// every entry point recovers any panic and answers its failure value.

// TestBehaviourVariable, read only by this library for tests: "panic" makes
// every entry point panic before its work.
const TestBehaviourVariable = "MORVANE_LIBV2RAY_TEST_BEHAVIOUR"

func panicIfAsked(entryPoint string) {
	if os.Getenv(TestBehaviourVariable) == "panic" {
		panic("test behaviour: " + entryPoint + " panics")
	}
}

// answerOnPanic, deferred by an entry point, puts failure into its result
// when the entry point panics.
func answerOnPanic[T any](result *T, failure T) {
	if recover() != nil {
		*result = failure
	}
}

// endPanic, deferred by an entry point without a result, ends a panic there.
func endPanic() { recover() }

//export SetCallbacks
func SetCallbacks(callbacks unsafe.Pointer) {
	defer endPanic()
	panicIfAsked("SetCallbacks")
}

//export CreateV2RayPoint
func CreateV2RayPoint() (point C.longlong) {
	defer answerOnPanic(&point, 0)
	panicIfAsked("CreateV2RayPoint")
	return 0
}

//export StartV2RayPoint
func StartV2RayPoint(point C.longlong, config *C.char) (result C.longlong) {
	defer answerOnPanic(&result, -1)
	panicIfAsked("StartV2RayPoint")
	return -1
}

//export StopV2RayPoint
func StopV2RayPoint(point C.longlong) (result C.longlong) {
	defer answerOnPanic(&result, -1)
	panicIfAsked("StopV2RayPoint")
	return 0
}

//export FreeV2RayPoint
func FreeV2RayPoint(point C.longlong) {
	defer endPanic()
	panicIfAsked("FreeV2RayPoint")
}

//export QueryStats
func QueryStats(point C.longlong, tag *C.char, direction *C.char) (value C.longlong) {
	defer answerOnPanic(&value, 0)
	panicIfAsked("QueryStats")
	return 0
}

//export MeasureDelay
func MeasureDelay(config *C.char, url *C.char) (delay C.longlong) {
	defer answerOnPanic(&delay, -1)
	panicIfAsked("MeasureDelay")
	return C.longlong(measureDelay(C.GoString(config), C.GoString(url)))
}

//export InitV2Env
func InitV2Env(assetPath *C.char) {
	defer endPanic()
	panicIfAsked("InitV2Env")
}

//export CheckVersionX
func CheckVersionX() (version *C.char) {
	defer answerOnPanic(&version, nil)
	panicIfAsked("CheckVersionX")
	return C.CString("morvane-libv2ray (V2Ray 4.34)")
}

//export FreeCString
func FreeCString(text *C.char) {
	defer endPanic()
	panicIfAsked("FreeCString")
	C.free(unsafe.Pointer(text))
}

func main() {}
