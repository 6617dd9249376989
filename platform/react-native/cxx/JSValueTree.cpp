/*
 * Implements the ABI value reader over a JSValue tree it owns and the ABI value writer that builds
 * one. The reader keeps a stack of frames, one per container being walked, plus a pointer to the
 * current value. A walk call pushes a frame on entering a container and advances the top frame on
 * each later call. After the last member it pops the frame and makes the container current again.
 * The writer keeps a stack of open containers: scalars and closed containers go through add into
 * the top frame, or become the result when none is open, and TakeValue closes whatever is still
 * open.
 */
#include "platform/react-native/cxx/JSValueTree.h"

#include <cmath>
#include <limits>

#include "platform/react-native/com/error.h"
#include "platform/react-native/com/hstring.h"

namespace winrt::Microsoft::ReactNative {

using morvane::com::HResultFromCaughtException;
using morvane::com::hstring;
using morvane::com::kIllegalMethodCall;

// --- reader

JSValueTreeReader::JSValueTreeReader(JSValue value) : root_(std::move(value)) {}

HRESULT JSValueTreeReader::get_ValueType(JSValueType* value) noexcept {
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = current_->Type();
    return S_OK;
}

HRESULT JSValueTreeReader::GetNextObjectProperty(HSTRING* propertyName, boolean* result) noexcept {
    if (propertyName == nullptr || result == nullptr) {
        return E_POINTER;
    }
    *propertyName = nullptr;
    *result = false;
    // Enter the current object only if it has not been walked yet; otherwise advance the enclosing
    // object's iterator, which also skips a current member that was never entered. Anything else,
    // such as a scalar root, answers false and changes nothing.
    if (!entered_ && current_->Type() == JSValueType::Object) {
        frames_.push_back({current_, current_->TryGetObject()->begin(), 0});
    } else if (!frames_.empty() && frames_.back().container->Type() == JSValueType::Object) {
        ++frames_.back().property;
    } else {
        return S_OK;
    }
    Frame& top = frames_.back();
    // Past the last member, the object itself becomes current again and is marked entered, so the
    // next call moves on in its parent instead of walking it again. An empty object ends on the
    // first call.
    if (top.property == top.container->TryGetObject()->end()) {
        current_ = top.container;
        entered_ = true;
        frames_.pop_back();
        return S_OK;
    }
    try {
        *propertyName = hstring::FromUtf8(top.property->first).detach();
    } catch (...) {
        return HResultFromCaughtException();
    }
    // Pointers and iterators into root_ stay valid for the reader's whole life, since root_ is
    // const and never changes.
    current_ = &top.property->second;
    entered_ = false;
    *result = true;
    return S_OK;
}

HRESULT JSValueTreeReader::GetNextArrayItem(boolean* result) noexcept {
    if (result == nullptr) {
        return E_POINTER;
    }
    *result = false;
    // Same stepping as for objects, by index. For [a, b]: the first call pushes index 0 and makes
    // a current, the second makes b current, and the third finds index 2 >= 2, pops and answers
    // false.
    if (!entered_ && current_->Type() == JSValueType::Array) {
        frames_.push_back({current_, {}, 0});
    } else if (!frames_.empty() && frames_.back().container->Type() == JSValueType::Array) {
        ++frames_.back().index;
    } else {
        return S_OK;
    }
    Frame& top = frames_.back();
    const JSValueArray& items = *top.container->TryGetArray();
    if (top.index >= items.size()) {
        current_ = top.container;
        entered_ = true;
        frames_.pop_back();
        return S_OK;
    }
    current_ = &items[top.index];
    entered_ = false;
    *result = true;
    return S_OK;
}

HRESULT JSValueTreeReader::GetString(HSTRING* value) noexcept {
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = nullptr;
    // A value that is not a string yields a null HSTRING, which stands for the empty string.
    if (const std::string* text = current_->TryGetString()) {
        try {
            *value = hstring::FromUtf8(*text).detach();
        } catch (...) {
            return HResultFromCaughtException();
        }
    }
    return S_OK;
}

HRESULT JSValueTreeReader::GetBoolean(boolean* value) noexcept {
    if (value == nullptr) {
        return E_POINTER;
    }
    // Any value that is not a boolean reads as false.
    const bool* held = current_->TryGetBoolean();
    *value = held != nullptr && *held;
    return S_OK;
}

HRESULT JSValueTreeReader::GetInt64(INT64* value) noexcept {
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = 0;
    // An int64 is copied exactly. For a finite double, 3.9 gives 3, -3.9 gives -3, and 1e19, above
    // 2^63, gives the INT64 maximum; the bounds are tested before the cast because casting an
    // out-of-range double to an integer is undefined. NaN, infinities and other types leave 0.
    if (const std::int64_t* held = current_->TryGetInt64()) {
        *value = *held;
    } else if (const double* number = current_->TryGetDouble(); number != nullptr && std::isfinite(*number)) {
        // Truncated toward zero; out of range saturates.
        constexpr double kLimit = 9223372036854775808.0;  // 2^63
        *value = *number >= kLimit    ? std::numeric_limits<INT64>::max()
                 : *number <= -kLimit ? std::numeric_limits<INT64>::min()
                                      : static_cast<INT64>(*number);
    }
    return S_OK;
}

HRESULT JSValueTreeReader::GetDouble(double* value) noexcept {
    if (value == nullptr) {
        return E_POINTER;
    }
    *value = 0;
    // An int64 converts to the nearest double, so magnitudes above 2^53 can lose low bits; other
    // types give 0.
    if (const double* held = current_->TryGetDouble()) {
        *value = *held;
    } else if (const std::int64_t* number = current_->TryGetInt64()) {
        *value = static_cast<double>(*number);
    }
    return S_OK;
}

morvane::com::com_ptr<IJSValueReader> MakeJSValueReader(JSValue value) {
    morvane::com::com_ptr<IJSValueReader> reader;
    // The reference from Make is detached and attached into the interface pointer, so ownership
    // moves without an extra AddRef and Release.
    reader.attach(morvane::com::Make<JSValueTreeReader>(std::move(value)).detach());
    return reader;
}

// --- writer

HRESULT JSValueTreeWriter::add(JSValue value) noexcept {
    try {
        // With no container open, the value becomes the whole result and replaces any earlier
        // top-level value.
        if (frames_.empty()) {
            result_ = std::move(value);
            return S_OK;
        }
        Frame& top = frames_.back();
        if (top.container.Type() == JSValueType::Array) {
            top.container.TryGetArray()->push_back(std::move(value));
            return S_OK;
        }
        // Inside an object, a value needs a pending name from WritePropertyName.
        if (!top.hasPropertyName) {
            return kIllegalMethodCall;
        }
        // A repeated name replaces the earlier member's value. The name is then consumed, so the
        // next member needs its own.
        top.container.TryGetObject()->insert_or_assign(std::move(top.propertyName), std::move(value));
        top.propertyName.clear();
        top.hasPropertyName = false;
        return S_OK;
    } catch (...) {
        return HResultFromCaughtException();
    }
}

HRESULT JSValueTreeWriter::WriteNull() noexcept { return add(JSValue()); }
// Any nonzero boolean byte becomes true.
HRESULT JSValueTreeWriter::WriteBoolean(boolean value) noexcept { return add(JSValue(value != 0)); }
HRESULT JSValueTreeWriter::WriteInt64(INT64 value) noexcept { return add(JSValue(static_cast<std::int64_t>(value))); }
HRESULT JSValueTreeWriter::WriteDouble(double value) noexcept { return add(JSValue(value)); }

HRESULT JSValueTreeWriter::WriteString(HSTRING value) noexcept {
    try {
        return add(JSValue(morvane::win32::WideToUtf8(morvane::com::View(value))));
    } catch (...) {
        return HResultFromCaughtException();
    }
}

// A container may start only where a value may go.
bool JSValueTreeWriter::canAdd() const noexcept {
    // A container does not consume its parent's pending name at begin. The name stays in the
    // parent frame until end() adds the finished container through add.
    return frames_.empty() || frames_.back().container.Type() == JSValueType::Array || frames_.back().hasPropertyName;
}

HRESULT JSValueTreeWriter::WriteObjectBegin() noexcept {
    if (!canAdd()) {
        return kIllegalMethodCall;
    }
    try {
        frames_.push_back({JSValue(JSValueObject{}), {}, false});
        return S_OK;
    } catch (...) {
        return HResultFromCaughtException();
    }
}

HRESULT JSValueTreeWriter::WritePropertyName(HSTRING name) noexcept {
    // Naming is allowed only directly inside an object; a second name before a value replaces the
    // first.
    if (frames_.empty() || frames_.back().container.Type() != JSValueType::Object) {
        return kIllegalMethodCall;
    }
    try {
        frames_.back().propertyName = morvane::win32::WideToUtf8(morvane::com::View(name));
        frames_.back().hasPropertyName = true;
        return S_OK;
    } catch (...) {
        return HResultFromCaughtException();
    }
}

HRESULT JSValueTreeWriter::WriteArrayBegin() noexcept {
    if (!canAdd()) {
        return kIllegalMethodCall;
    }
    try {
        frames_.push_back({JSValue(JSValueArray{}), {}, false});
        return S_OK;
    } catch (...) {
        return HResultFromCaughtException();
    }
}

HRESULT JSValueTreeWriter::end(JSValueType type) noexcept {
    // The type must match the innermost open container, so WriteArrayEnd inside an object fails.
    // The container is moved out before pop_back, since popping destroys the frame.
    if (frames_.empty() || frames_.back().container.Type() != type) {
        return kIllegalMethodCall;
    }
    JSValue container = std::move(frames_.back().container);
    frames_.pop_back();
    return add(std::move(container));
}

HRESULT JSValueTreeWriter::WriteObjectEnd() noexcept { return end(JSValueType::Object); }
HRESULT JSValueTreeWriter::WriteArrayEnd() noexcept { return end(JSValueType::Array); }

JSValue JSValueTreeWriter::TakeValue() {
    // Containers close innermost first: WriteArrayBegin, WriteInt64(1), then TakeValue gives [1].
    // The exchange leaves null behind, so a second call gives null.
    while (!frames_.empty()) {
        (void)end(frames_.back().container.Type());  // pops even when the parent cannot take it
    }
    return std::exchange(result_, JSValue());
}

}  // namespace winrt::Microsoft::ReactNative
