/*
 * Carries out the ReadValue conversions. Each overload asks ValueTypeOf for the current type, then
 * reads it with the matching getter and turns it into the target's form. Objects and arrays that
 * cannot convert are passed over with SkipValue, so the reader ends past the whole value either
 * way. The int64 overload parses integer text exactly before falling back to the double path.
 */
#include "platform/react-native/cxx/JSValueReader.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/react-native/com/hstring.h"

namespace winrt::Microsoft::ReactNative {

using morvane::com::hstring;

namespace {

// Text that is all white space gives the empty view; otherwise both ends are cut, so "  12\n"
// gives "12".
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A text that is wholly a number (surrounding white space allowed).
std::optional<double> parseNumber(std::string_view text) {
    // from_chars accepts no leading white space, hence the trim. The whole rest must be consumed:
    // " 1.5 " gives 1.5, while "12px", the empty text and an out-of-range "1e400" give no value.
    text = trimmed(text);
    double number = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

// NaN and infinities give 0. Values at or beyond ±2^63 clamp to the int64 limits: 2^63 itself does
// not fit, while -2^63 does and equals min. The cast truncates the rest toward zero, so -2.7 gives
// -2.
std::int64_t truncated(double number) {
    if (!std::isfinite(number)) {
        return 0;
    }
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (number >= kLimit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (number <= -kLimit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(number);
}

// These helpers run only after ValueTypeOf reported the matching type. The HRESULT is not checked,
// and each value starts as zero, false or a null handle, which reads as the empty text.
std::string readString(IJSValueReader* reader) {
    hstring text;
    reader->GetString(text.put());
    return text.ToUtf8();
}

double readDouble(IJSValueReader* reader) {
    double value = 0;
    reader->GetDouble(&value);
    return value;
}

std::int64_t readInt64(IJSValueReader* reader) {
    INT64 value = 0;
    reader->GetInt64(&value);
    return value;
}

bool readBoolean(IJSValueReader* reader) {
    boolean value = false;
    reader->GetBoolean(&value);
    return value != 0;
}

}  // namespace

JSValueType ValueTypeOf(IJSValueReader* reader) noexcept {
    JSValueType type = JSValueType::Null;
    if (FAILED(reader->get_ValueType(&type))) {
        return JSValueType::Null;
    }
    return type;
}

// Only containers need walking: each member or item is skipped through a recursive call, so nested
// containers are passed to their end too.
void SkipValue(IJSValueReader* reader) {
    boolean more = false;
    switch (ValueTypeOf(reader)) {
        case JSValueType::Object: {
            hstring name;
            while (SUCCEEDED(reader->GetNextObjectProperty(name.put(), &more)) && more) {
                SkipValue(reader);
            }
            break;
        }
        case JSValueType::Array:
            while (SUCCEEDED(reader->GetNextArrayItem(&more)) && more) {
                SkipValue(reader);
            }
            break;
        default:
            break;
    }
}

void ReadValue(IJSValueReader* reader, std::string& value) {
    switch (ValueTypeOf(reader)) {
        case JSValueType::String: value = readString(reader); break;
        case JSValueType::Boolean: value = readBoolean(reader) ? "true" : "false"; break;
        // Int64 -5 gives "-5"; a Double goes through FormatDouble, so 0.5 gives "0.5" and 2.0
        // gives "2".
        case JSValueType::Int64: value = std::to_string(readInt64(reader)); break;
        case JSValueType::Double: value = FormatDouble(readDouble(reader)); break;
        case JSValueType::Null: value.clear(); break;
        case JSValueType::Object:
        case JSValueType::Array:
            SkipValue(reader);
            value.clear();
            break;
    }
}

void ReadValue(IJSValueReader* reader, std::wstring& value) {
    // Strings are taken as UTF-16 directly; any other type follows the UTF-8 rules and the result
    // is converted.
    if (ValueTypeOf(reader) == JSValueType::String) {
        hstring text;
        reader->GetString(text.put());
        value = text.ToWide();
        return;
    }
    std::string text;
    ReadValue(reader, text);
    value = morvane::win32::Utf8ToWide(text);
}

void ReadValue(IJSValueReader* reader, bool& value) {
    switch (ValueTypeOf(reader)) {
        case JSValueType::Boolean: value = readBoolean(reader); break;
        case JSValueType::Int64: value = readInt64(reader) != 0; break;
        case JSValueType::Double: {
            const double number = readDouble(reader);
            // NaN and both zeros are false.
            value = number != 0 && !std::isnan(number);
            break;
        }
        // Any non-empty text is true, "false" and "0" included.
        case JSValueType::String: value = !readString(reader).empty(); break;
        case JSValueType::Null: value = false; break;
        case JSValueType::Object:
        case JSValueType::Array:
            SkipValue(reader);
            value = false;
            break;
    }
}

void ReadValue(IJSValueReader* reader, double& value) {
    switch (ValueTypeOf(reader)) {
        case JSValueType::Double: value = readDouble(reader); break;
        case JSValueType::Int64: value = static_cast<double>(readInt64(reader)); break;
        case JSValueType::Boolean: value = readBoolean(reader) ? 1 : 0; break;
        // " 3.5 " gives 3.5; "3x" gives 0.
        case JSValueType::String: value = parseNumber(readString(reader)).value_or(0); break;
        case JSValueType::Null: value = 0; break;
        case JSValueType::Object:
        case JSValueType::Array:
            SkipValue(reader);
            value = 0;
            break;
    }
}

void ReadValue(IJSValueReader* reader, std::int64_t& value) {
    switch (ValueTypeOf(reader)) {
        case JSValueType::Int64: value = readInt64(reader); break;
        // The exact integer parse comes first, so digits past double precision survive:
        // "9007199254740993" keeps its final 3. "2.9" stops that parse at the dot and goes through
        // parseNumber, giving 2; "1e3" gives 1000, and integer text too large for int64 clamps to
        // the limit.
        case JSValueType::String: {
            const std::string text = readString(reader);
            const std::string_view digits = trimmed(text);
            std::int64_t whole = 0;
            const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), whole);
            if (!digits.empty() && result.ec == std::errc() && result.ptr == digits.data() + digits.size()) {
                value = whole;
            } else {
                value = truncated(parseNumber(text).value_or(0));
            }
            break;
        }
        // Every other type goes through the double overload: true gives 1, -3.7 gives -3, and null
        // gives 0. Containers are skipped there and also give 0.
        default: {
            double number = 0;
            ReadValue(reader, number);
            value = truncated(number);
            break;
        }
    }
}

void ReadValue(IJSValueReader* reader, JSValue& value) { value = JSValue::ReadFrom(reader); }

void ReadValue(IJSValueReader* reader, JSValueObject& value) {
    // The whole value is read whatever its type, so the reader passes it; a value that is no
    // object clears the target.
    JSValue read = JSValue::ReadFrom(reader);
    if (JSValueObject* object = read.TryGetObject()) {
        value = std::move(*object);
    } else {
        value.clear();
    }
}

void ReadValue(IJSValueReader* reader, JSValueArray& value) {
    JSValue read = JSValue::ReadFrom(reader);
    if (JSValueArray* array = read.TryGetArray()) {
        value = std::move(*array);
    } else {
        value.clear();
    }
}

}  // namespace winrt::Microsoft::ReactNative
