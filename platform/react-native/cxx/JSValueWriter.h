// WriteValue: writes a C++ value to an IJSValueWriter as a script value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/react-native/cxx/JSValue.h"
#include "platform/react-native/cxx/JSValueReader.h"

namespace winrt::Microsoft::ReactNative {

void WriteValue(IJSValueWriter* writer, std::nullptr_t);
void WriteValue(IJSValueWriter* writer, bool value);
void WriteValue(IJSValueWriter* writer, std::int64_t value);
void WriteValue(IJSValueWriter* writer, double value);
// UTF-8 text.
void WriteValue(IJSValueWriter* writer, std::string_view value);
void WriteValue(IJSValueWriter* writer, const std::string& value);
void WriteValue(IJSValueWriter* writer, const char* value);
void WriteValue(IJSValueWriter* writer, std::wstring_view value);
void WriteValue(IJSValueWriter* writer, const std::wstring& value);
void WriteValue(IJSValueWriter* writer, const wchar_t* value);
void WriteValue(IJSValueWriter* writer, const JSValue& value);
void WriteValue(IJSValueWriter* writer, const JSValueObject& value);
void WriteValue(IJSValueWriter* writer, const JSValueArray& value);

// Covers the remaining arithmetic types: integers widen to int64 and floating types to double.
// Character types count as arithmetic, so 'A' writes the number 65.
template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, double> &&
             !std::is_same_v<T, std::int64_t>)
void WriteValue(IJSValueWriter* writer, T value);
// No value writes null.
template <class T>
void WriteValue(IJSValueWriter* writer, const std::optional<T>& value);
template <class T>
void WriteValue(IJSValueWriter* writer, const std::vector<T>& value);
// An object with the field map's keys, in the map's order.
template <HasFieldMap T>
void WriteValue(IJSValueWriter* writer, const T& value);

// All templates are declared above before any is defined. Unqualified lookup from a template body
// sees only earlier declarations, and argument-dependent lookup on std types does not search this
// namespace, so an optional of a vector, or a vector of optionals, needs these forward
// declarations to resolve.
template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, double> &&
             !std::is_same_v<T, std::int64_t>)
void WriteValue(IJSValueWriter* writer, T value) {
    if constexpr (std::is_floating_point_v<T>) {
        WriteValue(writer, static_cast<double>(value));
    } else {
        WriteValue(writer, static_cast<std::int64_t>(value));
    }
}

template <class T>
void WriteValue(IJSValueWriter* writer, const std::optional<T>& value) {
    if (value) {
        WriteValue(writer, *value);
    } else {
        writer->WriteNull();
    }
}

// Each item picks its own overload, so in a vector of optionals each empty item writes null inside
// the array.
template <class T>
void WriteValue(IJSValueWriter* writer, const std::vector<T>& value) {
    writer->WriteArrayBegin();
    for (const T& item : value) {
        WriteValue(writer, item);
    }
    writer->WriteArrayEnd();
}

// The field map is looked up by type through a null T*, and it writes the object member by member.
template <HasFieldMap T>
void WriteValue(IJSValueWriter* writer, const T& value) {
    GetFieldMap(static_cast<T*>(nullptr)).Write(writer, value);
}

}  // namespace winrt::Microsoft::ReactNative
