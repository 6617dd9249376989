// ReadValue: reads the value an IJSValueReader stands on into a C++ value,
// converting as the script's text and number rules go where the types differ.
// A value that cannot become the target (an object read as a number, say) is
// skipped and reads as the target's empty value.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/react-native/cxx/JSValue.h"

namespace winrt::Microsoft::ReactNative {

// A struct read and written through a field map: the struct's namespace has
// `const FieldMap<T>& GetFieldMap(T*)` (see FieldMap.h).
template <class T>
concept HasFieldMap = requires(T* pointer) { GetFieldMap(pointer); };

// Walks the current value to its end without keeping it.
void SkipValue(IJSValueReader* reader);

// Script strings as UTF-8; numbers become their shortest text, booleans
// "true" / "false", null the empty text; objects and arrays the empty text.
void ReadValue(IJSValueReader* reader, std::string& value);
void ReadValue(IJSValueReader* reader, std::wstring& value);
// Booleans as they are; numbers are true unless 0; a text is true unless empty.
void ReadValue(IJSValueReader* reader, bool& value);
// Numbers; true is 1; a text that is wholly a number gives it; else 0.
void ReadValue(IJSValueReader* reader, double& value);
// As double, truncated toward zero.
void ReadValue(IJSValueReader* reader, std::int64_t& value);
void ReadValue(IJSValueReader* reader, JSValue& value);
// Not an object / array: the empty one.
void ReadValue(IJSValueReader* reader, JSValueObject& value);
void ReadValue(IJSValueReader* reader, JSValueArray& value);

template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, double> &&
             !std::is_same_v<T, std::int64_t>)
void ReadValue(IJSValueReader* reader, T& value);
// Null gives no value.
template <class T>
void ReadValue(IJSValueReader* reader, std::optional<T>& value);
// An array gives one element per item; anything else the empty list.
template <class T>
void ReadValue(IJSValueReader* reader, std::vector<T>& value);
// An object's properties in order: a key of the field map (exact match)
// is read into its field, other keys are skipped with their values. A value
// that is not an object leaves the fields as they are.
template <HasFieldMap T>
void ReadValue(IJSValueReader* reader, T& value);

// Reads a fresh T.
template <class T>
T ReadValue(IJSValueReader* reader) {
    T value{};
    ReadValue(reader, value);
    return value;
}

// The type of the current value; Null when the reader fails.
JSValueType ValueTypeOf(IJSValueReader* reader) noexcept;

template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, double> &&
             !std::is_same_v<T, std::int64_t>)
void ReadValue(IJSValueReader* reader, T& value) {
    if constexpr (std::is_floating_point_v<T>) {
        double number = 0;
        ReadValue(reader, number);
        value = static_cast<T>(number);
    } else {
        std::int64_t number = 0;
        ReadValue(reader, number);
        value = static_cast<T>(number);
    }
}

template <class T>
void ReadValue(IJSValueReader* reader, std::optional<T>& value) {
    if (ValueTypeOf(reader) == JSValueType::Null) {
        value.reset();
        return;
    }
    T item{};
    ReadValue(reader, item);
    value = std::move(item);
}

template <class T>
void ReadValue(IJSValueReader* reader, std::vector<T>& value) {
    value.clear();
    if (ValueTypeOf(reader) != JSValueType::Array) {
        SkipValue(reader);
        return;
    }
    boolean more = false;
    while (SUCCEEDED(reader->GetNextArrayItem(&more)) && more) {
        T item{};
        ReadValue(reader, item);
        value.push_back(std::move(item));
    }
}

template <HasFieldMap T>
void ReadValue(IJSValueReader* reader, T& value) {
    GetFieldMap(static_cast<T*>(nullptr)).Read(reader, value);
}

}  // namespace winrt::Microsoft::ReactNative
