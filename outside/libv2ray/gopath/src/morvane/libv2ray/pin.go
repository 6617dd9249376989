package main

/*
#include <windows.h>

// Keeps this library mapped for the life of the process: the Go runtime's
// threads keep running after the last FreeLibrary, and unmapping their code
// under them would crash the host.
static void pinLibrary(void) {
	HMODULE self = NULL;
	GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
	                   (LPCWSTR)(void*)&pinLibrary, &self);
}
*/
import "C"

func init() { C.pinLibrary() }
