// Marks what Halvora.dll exports. The static library that the tests link
// carries the same code without exports.
#pragma once

#if defined(HALVORA_BUILDING_DLL)
#define HALVORA_API __declspec(dllexport)
#else
#define HALVORA_API
#endif
