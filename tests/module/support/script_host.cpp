/*
 * Drives the module the way a script would. A provider is activated from a factory and handed to a
 * React Native instance, whose CallMethod returns a future; Await makes it ready by pumping UI
 * messages on the test thread. Call is Start followed by Await. After Shutdown, every call adds a
 * test failure and returns an empty result. The helpers build an expected rejection value,
 * describe a result for failure messages and turn JSON into script values.
 */
#include "script_host.h"

#include <cstdio>
#include <future>

#include <gtest/gtest.h>

#include "halvora/module/halvora_abi.h"

namespace halvora::testing {

using morvane::react_native::ReactInstance;
using morvane::react_native::ReactInstanceOptions;

ProviderPointer ActivateProvider(IActivationFactory* factory) {
    morvane::com::com_ptr<IInspectable> activated;
    // A null factory or a failed activation gives an empty pointer rather than an error.
    if (factory == nullptr || FAILED(factory->ActivateInstance(activated.put()))) {
        return {};
    }
    // The object must answer the module's own provider interface first; one that has only the
    // React Native interface is refused.
    if (!activated.as<ABI::Halvora::IReactPackageProvider>()) {
        return {};
    }
    return activated.as<ABI::Microsoft::ReactNative::IReactPackageProvider>();
}

JSValue RejectionOf(const std::string& code, const std::string& message) {
    return JSValueObject{{"code", code}, {"message", message}, {"userInfo", JSValueObject{}}};
}

std::string Describe(const MethodResult& result) {
    // The outcome's numeric value, 0 to 3, picks the name.
    static constexpr const char* kOutcomes[] = {"Returned", "Resolved", "Rejected", "Failed"};
    char error[16];
    // Eight hex digits after 0x need 10 characters plus the terminator, within 16: an error of 5
    // prints as "0x00000005".
    std::snprintf(error, sizeof error, "0x%08lX", static_cast<unsigned long>(result.error));
    return std::string(kOutcomes[static_cast<int>(result.outcome)]) + " " + result.value.ToString() + " " + error +
           " " + result.message;
}

ScriptHost::ScriptHost(const ProviderPointer& provider, morvane::react_native::EventSink events)
    : instance_(std::make_unique<ReactInstance>(ReactInstanceOptions{{provider}, std::move(events)})) {}

ScriptHost::~ScriptHost() { Shutdown(); }

MethodResult ScriptHost::Call(const std::string& method, JSValueArray arguments, std::chrono::milliseconds deadline) {
    if (!instance_) {
        // Returning an empty result lets the test keep running and report further failures.
        ADD_FAILURE() << "Halvora." << method << " called after shutdown";
        return {};
    }
    auto answer = instance_->CallMethod("Halvora", method, std::move(arguments));
    return Await(answer, deadline);
}

std::future<MethodResult> ScriptHost::Start(const std::string& method, JSValueArray arguments) {
    if (!instance_) {
        ADD_FAILURE() << "Halvora." << method << " started after shutdown";
        // A future that is already ready keeps the return type usable after shutdown.
        std::promise<MethodResult> none;
        none.set_value({});
        return none.get_future();
    }
    return instance_->CallMethod("Halvora", method, std::move(arguments));
}

MethodResult ScriptHost::Await(std::future<MethodResult>& answer, std::chrono::milliseconds deadline) {
    if (!instance_ || !answer.valid()) {
        ADD_FAILURE() << "no call to wait for";
        return {};
    }
    // The future is polled with a zero wait, so the pump keeps dispatching messages between checks
    // instead of blocking in the future.
    const bool answered = instance_->PumpUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, deadline);
    if (!answered) {
        ADD_FAILURE() << "a call was not answered in time";
        return {};
    }
    return answer.get();
}

void ScriptHost::Shutdown() {
    // The guard makes the second call, from the destructor after an explicit Shutdown, do nothing.
    if (instance_) {
        instance_->Shutdown();
        instance_.reset();
    }
}

JSValue ToJSValue(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return JSValue();
        case nlohmann::json::value_t::boolean: return JSValue(value.get<bool>());
        case nlohmann::json::value_t::number_integer: return JSValue(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned: return JSValue(static_cast<std::int64_t>(value.get<std::uint64_t>()));
        case nlohmann::json::value_t::number_float: return JSValue(value.get<double>());
        case nlohmann::json::value_t::string: return JSValue(value.get<std::string>());
        // Arrays and objects convert recursively, so the result is as deep as the JSON.
        case nlohmann::json::value_t::array: {
            JSValueArray items;
            for (const nlohmann::json& item : value) {
                items.push_back(ToJSValue(item));
            }
            return JSValue(std::move(items));
        }
        case nlohmann::json::value_t::object: {
            JSValueObject members;
            for (const auto& [key, member] : value.items()) {
                members.emplace(key, ToJSValue(member));
            }
            return JSValue(std::move(members));
        }
        // The remaining JSON kinds, such as binary, become null.
        default: return JSValue();
    }
}

}  // namespace halvora::testing
