// The binary interface of the React Native module services: what a package
// provider, a module and the instance hand each other across a DLL boundary.
// Only COM types cross it (IInspectable-derived interfaces, IUnknown-derived
// delegates, HSTRING, plain enums and numbers): each binary links its own C++
// runtime, so no std:: type, C++ exception or C++ object layout may pass.
//
// Ownership follows COM: an [in] interface pointer is borrowed for the call,
// an [out] interface pointer or HSTRING belongs to the caller.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <hstring.h>
#include <inspectable.h>

#include <cstdint>

namespace ABI::Microsoft::ReactNative {

// How a method answers the script.
enum class MethodReturnType : std::int32_t {
    Void = 0,          // nothing
    Callback = 1,      // one callback
    TwoCallbacks = 2,  // a success and a failure callback
    Promise = 3,       // a promise, resolved or rejected once
};

// The kind of the value a reader stands on.
enum class JSValueType : std::int32_t {
    Null = 0,
    Object = 1,
    Array = 2,
    String = 3,
    Boolean = 4,
    Int64 = 5,
    Double = 6,
};

struct IJSValueReader;
struct IJSValueWriter;
struct IReactContext;
struct IReactDispatcher;
struct IReactModuleBuilder;
struct IReactPackageBuilder;

// --- delegates: one Invoke each

// Called when the instance creates a module; returns the module's holder.
struct ReactModuleProvider : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IReactModuleBuilder* moduleBuilder, IInspectable** module) = 0;
};

// Called once the module exists, with the instance's context.
struct InitializerDelegate : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IReactContext* reactContext) = 0;
};

// Receives the writer that holds a method's result or error.
struct MethodResultCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IJSValueWriter* outputWriter) = 0;
};

// An asynchronous method: reads its arguments (an array) from `inputReader`;
// a promise method writes its value or error to `outputWriter` and then calls
// `resolve` or `reject` with that writer, at most once in all. Void methods
// get null callbacks.
struct MethodDelegate : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IJSValueReader* inputReader, IJSValueWriter* outputWriter,
                                             MethodResultCallback* resolve, MethodResultCallback* reject) = 0;
};

// A synchronous method: reads its arguments and writes its result before returning.
struct SyncMethodDelegate : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IJSValueReader* inputReader, IJSValueWriter* outputWriter) = 0;
};

// Writes the one argument of an event.
struct JSValueArgWriter : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(IJSValueWriter* writer) = 0;
};

// Work posted to a dispatcher; a failure is reported back as the result.
struct ReactDispatcherCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

// --- interfaces

// Reads one script value. An object or array is walked with
// GetNextObjectProperty / GetNextArrayItem: each `true` moves onto the next
// member, which must be read whole (nested containers walked to their end)
// before the next call; `false` means the container is done.
struct IJSValueReader : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_ValueType(JSValueType* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNextObjectProperty(HSTRING* propertyName, boolean* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNextArrayItem(boolean* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetString(HSTRING* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBoolean(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInt64(INT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDouble(double* value) = 0;
};

// Writes one script value; containers are written between their Begin and End,
// an object's members as a property name followed by the value.
struct IJSValueWriter : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE WriteNull() = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteBoolean(boolean value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteInt64(INT64 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteDouble(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteString(HSTRING value) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteObjectBegin() = 0;
    virtual HRESULT STDMETHODCALLTYPE WritePropertyName(HSTRING name) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteObjectEnd() = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteArrayBegin() = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteArrayEnd() = 0;
};

// Runs callbacks on one thread (the UI dispatcher: the host UI thread).
struct IReactDispatcher : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_HasThreadAccess(boolean* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Post(ReactDispatcherCallback* callback) = 0;
};

// The instance as a module sees it. The object also answers
// IWeakReferenceSource, so that a module can keep it weakly.
struct IReactContext : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE get_UIDispatcher(IReactDispatcher** value) = 0;
    // Sends one event to the script from any thread; `argWriter` writes its argument.
    virtual HRESULT STDMETHODCALLTYPE EmitJSEvent(HSTRING eventEmitterName, HSTRING eventName,
                                                  JSValueArgWriter* argWriter) = 0;
};

// Collects a module's methods and initializers while its provider runs.
struct IReactModuleBuilder : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE AddInitializer(InitializerDelegate* initializer) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddMethod(HSTRING name, MethodReturnType returnType,
                                                MethodDelegate* method) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddSyncMethod(HSTRING name, SyncMethodDelegate* method) = 0;
};

// Collects the modules of a package.
struct IReactPackageBuilder : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE AddModule(HSTRING moduleName, ReactModuleProvider* moduleProvider) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddTurboModule(HSTRING moduleName, ReactModuleProvider* moduleProvider) = 0;
};

// A package: the instance asks it for its modules.
struct IReactPackageProvider : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreatePackage(IReactPackageBuilder* packageBuilder) = 0;
};

// Holds a C++ object of one binary behind an IInspectable; only code of that
// same binary may use the pointer.
struct IReactNonAbiValue : IInspectable {
    virtual HRESULT STDMETHODCALLTYPE GetPtr(INT64* value) = 0;
};

}  // namespace ABI::Microsoft::ReactNative

__CRT_UUID_DECL(ABI::Microsoft::ReactNative::IReactPackageProvider, 0x1ed7f767, 0xc894, 0x45c9, 0xa7, 0xd6, 0x22, 0x28, 0x6a, 0x5d, 0x2c, 0x78)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::IReactPackageBuilder, 0x6c952284, 0x2a40, 0x4a50, 0xb7, 0xa3, 0x92, 0xd3, 0x68, 0x33, 0x6f, 0x34)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::IReactModuleBuilder, 0x2acfb8b1, 0x72c6, 0x4874, 0x91, 0x17, 0x10, 0xe3, 0x39, 0x45, 0xaf, 0x2e)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::IReactContext, 0xc64117fe, 0x022e, 0x49f1, 0x81, 0x22, 0xb6, 0x68, 0x8f, 0xc9, 0xd7, 0xa4)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::IReactDispatcher, 0x63abef6a, 0x5650, 0x41a7, 0xb2, 0xee, 0x65, 0x8e, 0x49, 0xae, 0xbc, 0x08)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::IJSValueReader, 0xa7863e2f, 0xcb17, 0x428a, 0xba, 0xfc, 0xc6, 0x1f, 0x08, 0x7e, 0x40, 0xc5)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::IJSValueWriter, 0x8ce92f9b, 0x951c, 0x4592, 0xad, 0x3d, 0x96, 0xb5, 0xf2, 0x39, 0x72, 0xf5)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::IReactNonAbiValue, 0x3f42f2bc, 0xef37, 0x4154, 0x97, 0x37, 0x5f, 0xcf, 0x92, 0xd3, 0xd4, 0x90)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::ReactModuleProvider, 0x8b2d7752, 0x3d36, 0x4eb5, 0xb0, 0x3e, 0xb2, 0xe5, 0x4c, 0x58, 0x09, 0xc4)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::InitializerDelegate, 0xf5a2b691, 0x2310, 0x488e, 0x87, 0x3d, 0x1c, 0xdc, 0x59, 0xfb, 0x99, 0x01)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::MethodDelegate, 0x903d3178, 0x3d85, 0x4c49, 0x92, 0x29, 0x0a, 0xad, 0xc2, 0x81, 0x95, 0xf0)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::SyncMethodDelegate, 0xc05bca3b, 0x47fd, 0x414f, 0x8c, 0x4f, 0x61, 0x30, 0xb5, 0x90, 0xea, 0x9c)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::MethodResultCallback, 0x05e7dd2c, 0x1233, 0x40c2, 0x96, 0xbb, 0x7a, 0xc5, 0x92, 0x63, 0xa8, 0xb7)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::JSValueArgWriter, 0xe4518513, 0x4c90, 0x423e, 0x8b, 0x07, 0xb8, 0x3a, 0xa2, 0x76, 0xed, 0x15)
__CRT_UUID_DECL(ABI::Microsoft::ReactNative::ReactDispatcherCallback, 0x36e4179f, 0x1ce4, 0x4700, 0x90, 0x5c, 0x49, 0x82, 0x4d, 0x2f, 0x9f, 0x8e)
