// IJSValueReader over a JSValue and IJSValueWriter that builds one: how
// values move between C++ code and the ABI in the instance and in tests.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/react-native/com/implements.h"
#include "platform/react-native/cxx/JSValue.h"

namespace winrt::Microsoft::ReactNative {

// Reads a value it owns. Each property or item moved onto by
// GetNextObjectProperty / GetNextArrayItem becomes the current value; a
// container is entered by the first such call on it and left, returning
// false, after its last member. Calling the other walk (or the same one on a
// scalar) moves on in the enclosing container, so an unread member is skipped.
// GetInt64 and GetDouble convert between the two number types (GetInt64
// truncates); any other getter for another type than the current value's
// answers the empty value.
class JSValueTreeReader final : public morvane::com::Implements<IJSValueReader> {
public:
    explicit JSValueTreeReader(JSValue value);

    HRESULT STDMETHODCALLTYPE get_ValueType(JSValueType* value) noexcept override;
    HRESULT STDMETHODCALLTYPE GetNextObjectProperty(HSTRING* propertyName, boolean* result) noexcept override;
    HRESULT STDMETHODCALLTYPE GetNextArrayItem(boolean* result) noexcept override;
    HRESULT STDMETHODCALLTYPE GetString(HSTRING* value) noexcept override;
    HRESULT STDMETHODCALLTYPE GetBoolean(boolean* value) noexcept override;
    HRESULT STDMETHODCALLTYPE GetInt64(INT64* value) noexcept override;
    HRESULT STDMETHODCALLTYPE GetDouble(double* value) noexcept override;

private:
    struct Frame {
        const JSValue* container;
        JSValueObject::const_iterator property;  // objects
        std::size_t index;                       // arrays
    };

    const JSValue root_;
    std::vector<Frame> frames_;
    const JSValue* current_ = &root_;
    bool entered_ = false;  // the current container has been walked already
};

// Builds one value from the calls made on it; TakeValue gives it back.
// Unbalanced or misplaced calls fail with E_ILLEGAL_METHOD_CALL.
class JSValueTreeWriter final : public morvane::com::Implements<IJSValueWriter> {
public:
    HRESULT STDMETHODCALLTYPE WriteNull() noexcept override;
    HRESULT STDMETHODCALLTYPE WriteBoolean(boolean value) noexcept override;
    HRESULT STDMETHODCALLTYPE WriteInt64(INT64 value) noexcept override;
    HRESULT STDMETHODCALLTYPE WriteDouble(double value) noexcept override;
    HRESULT STDMETHODCALLTYPE WriteString(HSTRING value) noexcept override;
    HRESULT STDMETHODCALLTYPE WriteObjectBegin() noexcept override;
    HRESULT STDMETHODCALLTYPE WritePropertyName(HSTRING name) noexcept override;
    HRESULT STDMETHODCALLTYPE WriteObjectEnd() noexcept override;
    HRESULT STDMETHODCALLTYPE WriteArrayBegin() noexcept override;
    HRESULT STDMETHODCALLTYPE WriteArrayEnd() noexcept override;

    // The value written (null when nothing was); open containers are closed.
    [[nodiscard]] JSValue TakeValue();

private:
    struct Frame {
        JSValue container;
        std::string propertyName;  // objects: the name of the next member
        bool hasPropertyName = false;
    };

    [[nodiscard]] bool canAdd() const noexcept;
    HRESULT add(JSValue value) noexcept;
    HRESULT end(JSValueType type) noexcept;

    std::vector<Frame> frames_;
    JSValue result_;
};

// A reader over `value`.
morvane::com::com_ptr<IJSValueReader> MakeJSValueReader(JSValue value);

}  // namespace winrt::Microsoft::ReactNative
