/*
 * Collects what package and module providers register until the instance calls Take, each builder
 * under its own mutex. Take hands the collection over and closes the builder, so later additions
 * return RO_E_CLOSED. Names are converted to UTF-8 before the lock is taken, so a failed
 * conversion changes nothing. A repeated name keeps its first registration: for packages by a
 * linear scan of the list, for methods through map try_emplace.
 */
#include "platform/react-native/instance/builders.h"

#include <algorithm>
#include <utility>

#include "platform/react-native/com/error.h"
#include "platform/react-native/com/hstring.h"

namespace morvane::react_native {

namespace {
std::string utf8(HSTRING text) { return win32::WideToUtf8(com::View(text)); }
}  // namespace

// --- package

HRESULT PackageBuilder::add(HSTRING moduleName, ReactModuleProvider* moduleProvider) noexcept {
    if (moduleProvider == nullptr) {
        return E_POINTER;
    }
    try {
        std::string name = utf8(moduleName);
        std::lock_guard lock(mutex_);
        if (closed_) {
            return com::kClosed;
        }
        // Linear scan in insertion order: adding Foo, Bar, Foo leaves [Foo, Bar] with the first
        // Foo's provider, and the third call still returns S_OK.
        const bool known = std::any_of(modules_.begin(), modules_.end(),
                                       [&](const PackageModule& module) { return module.name == name; });
        if (!known) {
            modules_.push_back({std::move(name), com::com_ptr<ReactModuleProvider>(moduleProvider)});
        }
        return S_OK;
    } catch (...) {
        return com::HResultFromCaughtException();
    }
}

// AddModule and AddTurboModule share one list, and nothing records which of the two added a
// module.
HRESULT PackageBuilder::AddModule(HSTRING moduleName, ReactModuleProvider* moduleProvider) noexcept {
    return add(moduleName, moduleProvider);
}

HRESULT PackageBuilder::AddTurboModule(HSTRING moduleName, ReactModuleProvider* moduleProvider) noexcept {
    return add(moduleName, moduleProvider);
}

std::vector<PackageModule> PackageBuilder::Take() noexcept {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Leaves the list empty, so a second Take returns no modules.
    return std::exchange(modules_, {});
}

// --- module

HRESULT ModuleBuilder::AddInitializer(InitializerDelegate* initializer) noexcept {
    if (initializer == nullptr) {
        return E_POINTER;
    }
    try {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return com::kClosed;
        }
        members_.initializers.emplace_back(initializer);
        return S_OK;
    } catch (...) {
        return com::HResultFromCaughtException();
    }
}

HRESULT ModuleBuilder::AddMethod(HSTRING name, MethodReturnType returnType, MethodDelegate* method) noexcept {
    if (method == nullptr) {
        return E_POINTER;
    }
    try {
        std::string key = utf8(name);
        std::lock_guard lock(mutex_);
        if (closed_) {
            return com::kClosed;
        }
        // try_emplace leaves an existing entry in place, so a second method with the same name is
        // dropped while the call still reports S_OK.
        members_.methods.try_emplace(std::move(key), AsyncMethod{returnType, com::com_ptr<MethodDelegate>(method)});
        return S_OK;
    } catch (...) {
        return com::HResultFromCaughtException();
    }
}

HRESULT ModuleBuilder::AddSyncMethod(HSTRING name, SyncMethodDelegate* method) noexcept {
    if (method == nullptr) {
        return E_POINTER;
    }
    try {
        std::string key = utf8(name);
        std::lock_guard lock(mutex_);
        if (closed_) {
            return com::kClosed;
        }
        // Sync methods live in their own map, so the same name may also be registered as an async
        // method.
        members_.syncMethods.try_emplace(std::move(key), method);
        return S_OK;
    } catch (...) {
        return com::HResultFromCaughtException();
    }
}

ModuleMembers ModuleBuilder::Take() noexcept {
    std::lock_guard lock(mutex_);
    closed_ = true;
    return std::exchange(members_, {});
}

}  // namespace morvane::react_native
