// ReactNativeAsyncStorage.dll: the community async-storage package provider.
#include <string_view>

namespace {
constexpr std::wstring_view kProviderClass = L"ReactNativeAsyncStorage.ReactPackageProvider";
}

#include "outside/rn-packages/package_provider_dll.h"
