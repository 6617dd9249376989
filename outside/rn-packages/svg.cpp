// RNSVG.dll: the community SVG package provider.
#include <string_view>

namespace {
constexpr std::wstring_view kProviderClass = L"RNSVG.ReactPackageProvider";
}

#include "outside/rn-packages/package_provider_dll.h"
