// JSValue: a script value held in C++ (null, object, array, string, boolean,
// 64-bit integer, double), with its reading from an IJSValueReader and its
// writing to an IJSValueWriter.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/react-native/abi/react_native_abi.h"

namespace winrt::Microsoft::ReactNative {

using ABI::Microsoft::ReactNative::IJSValueReader;
using ABI::Microsoft::ReactNative::IJSValueWriter;
using ABI::Microsoft::ReactNative::JSValueType;

class JSValue;
// Object members ordered by key; arrays in order.
using JSValueObject = std::map<std::string, JSValue, std::less<>>;
using JSValueArray = std::vector<JSValue>;

class JSValue {
public:
    JSValue() noexcept = default;
    JSValue(std::nullptr_t) noexcept {}
    JSValue(bool value) noexcept : value_(std::in_place_type<bool>, value) {}
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    JSValue(T value) noexcept : value_(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(value)) {}
    JSValue(double value) noexcept : value_(std::in_place_type<double>, value) {}
    JSValue(std::string value) : value_(std::in_place_type<std::string>, std::move(value)) {}
    JSValue(std::string_view value) : value_(std::in_place_type<std::string>, value) {}
    JSValue(const char* value) : value_(std::in_place_type<std::string>, value) {}
    JSValue(JSValueObject value) : value_(std::in_place_type<JSValueObject>, std::move(value)) {}
    JSValue(JSValueArray value) : value_(std::in_place_type<JSValueArray>, std::move(value)) {}

    [[nodiscard]] JSValueType Type() const noexcept { return static_cast<JSValueType>(value_.index()); }
    [[nodiscard]] bool IsNull() const noexcept { return Type() == JSValueType::Null; }

    // The held value when it is of that type; null otherwise.
    [[nodiscard]] const JSValueObject* TryGetObject() const noexcept { return std::get_if<JSValueObject>(&value_); }
    [[nodiscard]] const JSValueArray* TryGetArray() const noexcept { return std::get_if<JSValueArray>(&value_); }
    [[nodiscard]] const std::string* TryGetString() const noexcept { return std::get_if<std::string>(&value_); }
    [[nodiscard]] const bool* TryGetBoolean() const noexcept { return std::get_if<bool>(&value_); }
    [[nodiscard]] const std::int64_t* TryGetInt64() const noexcept { return std::get_if<std::int64_t>(&value_); }
    [[nodiscard]] const double* TryGetDouble() const noexcept { return std::get_if<double>(&value_); }
    [[nodiscard]] JSValueObject* TryGetObject() noexcept { return std::get_if<JSValueObject>(&value_); }
    [[nodiscard]] JSValueArray* TryGetArray() noexcept { return std::get_if<JSValueArray>(&value_); }

    // An object's member; null for a missing key or when this is no object.
    [[nodiscard]] const JSValue& operator[](std::string_view key) const noexcept;
    // An array's item; null past the end or when this is no array.
    [[nodiscard]] const JSValue& operator[](std::size_t index) const noexcept;

    // Reads the value the reader stands on, walking containers to their end.
    [[nodiscard]] static JSValue ReadFrom(IJSValueReader* reader);
    void WriteTo(IJSValueWriter* writer) const;

    // Compact JSON-like text, for diagnostics and test output.
    [[nodiscard]] std::string ToString() const;

    friend bool operator==(const JSValue& left, const JSValue& right) noexcept;

private:
    // Alternatives in the order of JSValueType.
    std::variant<std::monostate, JSValueObject, JSValueArray, std::string, bool, std::int64_t, double> value_;
};

std::ostream& operator<<(std::ostream& stream, const JSValue& value);

// The shortest text that reads back as the same double ("2", "0.5", "1e+21").
std::string FormatDouble(double value);

}  // namespace winrt::Microsoft::ReactNative
