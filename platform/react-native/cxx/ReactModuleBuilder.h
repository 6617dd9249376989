// ReactModuleBuilder<TModule>: registers a module's members with the
// instance's IReactModuleBuilder, turning typed C++ members into delegates.
//
// A member (or any callable with a fixed signature) takes its script
// arguments in order as ordinary parameters, each read with ReadValue; an
// argument the script did not pass reads as the parameter's empty value. A
// promise method takes a ReactPromise<T> as its last parameter; a synchronous
// method returns its result, written with WriteValue (void writes null).
// Delegates keep a plain pointer to the module: the module's holder owns it.
//
// MakeModuleProvider<TModule>(registerMembers) gives the ReactModuleProvider
// that creates a value-initialised TModule in a ReactNonAbiValue holder and
// lets `registerMembers(ReactModuleBuilder<TModule>&)` register its members.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/react-native/abi/react_native_abi.h"
#include "platform/react-native/com/error.h"
#include "platform/react-native/com/hstring.h"
#include "platform/react-native/com/implements.h"
#include "platform/react-native/cxx/JSValueReader.h"
#include "platform/react-native/cxx/JSValueWriter.h"
#include "platform/react-native/cxx/ReactContext.h"
#include "platform/react-native/cxx/ReactNonAbiValue.h"
#include "platform/react-native/cxx/ReactPromise.h"

namespace winrt::Microsoft::ReactNative {

using ABI::Microsoft::ReactNative::InitializerDelegate;
using ABI::Microsoft::ReactNative::IReactModuleBuilder;
using ABI::Microsoft::ReactNative::MethodDelegate;
using ABI::Microsoft::ReactNative::MethodReturnType;
using ABI::Microsoft::ReactNative::ReactModuleProvider;
using ABI::Microsoft::ReactNative::SyncMethodDelegate;

namespace detail {

// Result and parameter types of a member function, function or lambda.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class R, class C, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (*)(A...)> {};

template <class T>
struct IsReactPromise : std::false_type {};
template <class T>
struct IsReactPromise<ReactPromise<T>> : std::true_type {};

// The promise type when the last parameter is one; void otherwise.
template <class Args>
struct TrailingPromise {
    using Type = void;
};
template <class... A>
    requires(sizeof...(A) > 0)
struct TrailingPromise<std::tuple<A...>> {
    using Last = std::remove_cvref_t<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>;
    using Type = std::conditional_t<IsReactPromise<Last>::value, Last, void>;
};

// The decayed types of the first `Count` parameters.
template <class Args, class Indices>
struct ScriptValuesOf;
template <class Args, std::size_t... I>
struct ScriptValuesOf<Args, std::index_sequence<I...>> {
    using Type = std::tuple<std::remove_cvref_t<std::tuple_element_t<I, Args>>...>;
};
template <class Args, std::size_t Count>
using ScriptValues = typename ScriptValuesOf<Args, std::make_index_sequence<Count>>::Type;

// Moves to the next script argument and reads it; nothing left: unchanged.
template <class T>
void ReadArgument(IJSValueReader* reader, T& value) {
    boolean present = false;
    if (SUCCEEDED(reader->GetNextArrayItem(&present)) && present) {
        ReadValue(reader, value);
    }
}

template <class... V>
std::tuple<V...> ReadArguments(IJSValueReader* reader, std::tuple<V...>*) {
    std::tuple<V...> values{};
    std::apply([reader](V&... value) { (ReadArgument(reader, value), ...); }, values);
    return values;
}

template <class Invoke, class Values, class... Extra>
decltype(auto) Call(Invoke& invoke, Values& values, Extra&&... extra) {
    return std::apply(
        [&](auto&... value) -> decltype(auto) { return invoke(std::move(value)..., std::forward<Extra>(extra)...); },
        values);
}

}  // namespace detail

template <class TModule>
class ReactModuleBuilder {
public:
    ReactModuleBuilder(TModule* module, IReactModuleBuilder* builder) noexcept : module_(module), builder_(builder) {}

    // `initializer` takes a const ReactContext&.
    template <class Member>
    void AddInitializer(Member initializer) noexcept {
        register_([&] {
            auto delegate = morvane::com::MakeDelegate<InitializerDelegate>(
                [invoke = invoker(initializer)](IReactContext* context) mutable { invoke(ReactContext(context)); });
            return builder_->AddInitializer(delegate.get());
        });
    }

    // `kind` is Void (the member takes no promise) or Promise (it takes a
    // ReactPromise last); a mismatch fails with E_INVALIDARG, callback kinds
    // with E_NOTIMPL.
    template <class Member>
    void AddMethod(std::wstring_view name, MethodReturnType kind, Member method) noexcept {
        using Args = typename detail::Signature<Member>::Args;
        using Promise = typename detail::TrailingPromise<Args>::Type;
        constexpr bool kTakesPromise = !std::is_void_v<Promise>;
        using Values = detail::ScriptValues<Args, std::tuple_size_v<Args> - (kTakesPromise ? 1 : 0)>;
        if (kind == MethodReturnType::Callback || kind == MethodReturnType::TwoCallbacks) {
            fail(E_NOTIMPL);
            return;
        }
        if ((kind == MethodReturnType::Promise) != kTakesPromise) {
            fail(E_INVALIDARG);
            return;
        }
        register_([&] {
            auto delegate = morvane::com::MakeDelegate<MethodDelegate>(
                [invoke = invoker(method)](IJSValueReader* arguments, IJSValueWriter* output,
                                           MethodResultCallback* resolve, MethodResultCallback* reject) mutable {
                    auto values = detail::ReadArguments(arguments, static_cast<Values*>(nullptr));
                    if constexpr (kTakesPromise) {
                        if (resolve == nullptr || reject == nullptr) {
                            return E_POINTER;
                        }
                        detail::Call(invoke, values, Promise(output, resolve, reject));
                    } else {
                        detail::Call(invoke, values);
                    }
                    return S_OK;
                });
            return builder_->AddMethod(morvane::com::hstring(name).get(), kind, delegate.get());
        });
    }

    template <class Member>
    void AddSyncMethod(std::wstring_view name, Member method) noexcept {
        using Signature = detail::Signature<Member>;
        using Values = detail::ScriptValues<typename Signature::Args, std::tuple_size_v<typename Signature::Args>>;
        register_([&] {
            auto delegate = morvane::com::MakeDelegate<SyncMethodDelegate>(
                [invoke = invoker(method)](IJSValueReader* arguments, IJSValueWriter* output) mutable {
                    auto values = detail::ReadArguments(arguments, static_cast<Values*>(nullptr));
                    if constexpr (std::is_void_v<typename Signature::Result>) {
                        detail::Call(invoke, values);
                        output->WriteNull();
                    } else {
                        WriteValue(output, detail::Call(invoke, values));
                    }
                    return S_OK;
                });
            return builder_->AddSyncMethod(morvane::com::hstring(name).get(), delegate.get());
        });
    }

    // S_OK, or the first failure; after a failure nothing more is registered.
    [[nodiscard]] HRESULT Result() const noexcept { return result_; }

private:
    // Calls a member of the module, or a callable as it is.
    template <class Member>
    auto invoker(Member member) const {
        if constexpr (std::is_member_function_pointer_v<Member>) {
            return [module = module_, member](auto&&... args) -> decltype(auto) {
                return (module->*member)(std::forward<decltype(args)>(args)...);
            };
        } else {
            return member;
        }
    }

    template <class Register>
    void register_(const Register& registration) noexcept {
        if (FAILED(result_)) {
            return;
        }
        try {
            fail(registration());
        } catch (...) {
            fail(morvane::com::HResultFromCaughtException());
        }
    }

    void fail(HRESULT result) noexcept {
        if (SUCCEEDED(result_)) {
            result_ = result;
        }
    }

    TModule* module_;
    IReactModuleBuilder* builder_;
    HRESULT result_ = S_OK;
};

template <class TModule, class RegisterMembers>
morvane::com::com_ptr<ReactModuleProvider> MakeModuleProvider(RegisterMembers registerMembers) {
    return morvane::com::MakeDelegate<ReactModuleProvider>(
        [registerMembers](IReactModuleBuilder* moduleBuilder, IInspectable** module) mutable {
            if (moduleBuilder == nullptr || module == nullptr) {
                return E_POINTER;
            }
            *module = nullptr;
            ReactNonAbiValue<TModule> holder(std::in_place);
            ReactModuleBuilder<TModule> builder(holder.GetPtr(), moduleBuilder);
            registerMembers(builder);
            if (FAILED(builder.Result())) {
                return builder.Result();
            }
            holder.CopyTo(module);
            return S_OK;
        });
}

}  // namespace winrt::Microsoft::ReactNative
