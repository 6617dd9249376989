// Plays the script against the module "Halvora": a React Native instance
// stand-in over one package provider, and calls by method name on the
// instance's script thread while the test's thread pumps the UI messages.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <activation.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/com/com_ptr.h"
#include "platform/react-native/cxx/JSValue.h"
#include "platform/react-native/instance/react_instance.h"

namespace halvora::testing {

using morvane::react_native::MethodResult;
using winrt::Microsoft::ReactNative::JSValue;
using winrt::Microsoft::ReactNative::JSValueArray;
using winrt::Microsoft::ReactNative::JSValueObject;
using ProviderPointer = morvane::com::com_ptr<ABI::Microsoft::ReactNative::IReactPackageProvider>;

// A provider activated through a factory's ActivateInstance, as the host
// does: the default interface first, then the React Native interface.
ProviderPointer ActivateProvider(IActivationFactory* factory);

// {"code": code, "message": message, "userInfo": {}}
JSValue RejectionOf(const std::string& code, const std::string& message);

// Text of a result for failure messages.
std::string Describe(const MethodResult& result);

// A script value from JSON: integers as Int64, other numbers as Double.
JSValue ToJSValue(const nlohmann::json& value);

class ScriptHost {
public:
    // On the test's thread, which becomes the UI thread; the module's events
    // go to `events` (on the thread that sends them).
    explicit ScriptHost(const ProviderPointer& provider, morvane::react_native::EventSink events = {});
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // Calls Halvora.<method> and pumps messages until it is answered (a
    // failure when not within `deadline`).
    MethodResult Call(const std::string& method, JSValueArray arguments = {},
                      std::chrono::milliseconds deadline = std::chrono::seconds(45));

    // Calls Halvora.<method> without waiting for its answer.
    std::future<MethodResult> Start(const std::string& method, JSValueArray arguments = {});
    // Pumps messages until `answer` is ready (a failure when not within
    // `deadline`) and returns it.
    MethodResult Await(std::future<MethodResult>& answer, std::chrono::milliseconds deadline = std::chrono::seconds(45));

    // Releases the module (its destructor runs) and the provider.
    void Shutdown();

private:
    std::unique_ptr<morvane::react_native::ReactInstance> instance_;
};

}  // namespace halvora::testing
