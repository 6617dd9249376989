/*
 * Gives JSValue its lookups, its passage across the ABI and its text form. ReadFrom asks the
 * reader for the current type and, inside an object or array, reads each member or item through a
 * recursive call before asking for the next, so a container is walked to its end. WriteTo mirrors
 * that walk on the writer, and ToString renders through appendText, which recurses the same way.
 */
#include "platform/react-native/cxx/JSValue.h"

#include <charconv>
#include <cstdio>

#include "platform/react-native/com/hstring.h"

namespace winrt::Microsoft::ReactNative {

using morvane::com::hstring;

namespace {

// A function-local static, so the indexers can return a reference that outlives the call; it is
// built once, on first use.
const JSValue& nullValue() noexcept {
    static const JSValue value;
    return value;
}

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // The cast keeps bytes from 0x80 up, which are negative where char is signed, from
                // being taken as control bytes.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void appendText(std::string& out, const JSValue& value) {
    switch (value.Type()) {
        case JSValueType::Null: out += "null"; break;
        case JSValueType::Object: {
            out += '{';
            // The flag puts commas only between members: {"a":1,"b":2}, with no trailing comma.
            bool first = true;
            // Members come out in the map's key order (byte order of the UTF-8 keys), not in the
            // order they were read.
            for (const auto& [key, member] : *value.TryGetObject()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                appendQuoted(out, key);
                out += ':';
                appendText(out, member);
            }
            out += '}';
            break;
        }
        case JSValueType::Array: {
            out += '[';
            bool first = true;
            for (const JSValue& item : *value.TryGetArray()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                appendText(out, item);
            }
            out += ']';
            break;
        }
        case JSValueType::String: appendQuoted(out, *value.TryGetString()); break;
        case JSValueType::Boolean: out += *value.TryGetBoolean() ? "true" : "false"; break;
        case JSValueType::Int64: out += std::to_string(*value.TryGetInt64()); break;
        // FormatDouble gives the shortest text that reads back the same, so a Double 2.0 prints as
        // 2, the same as an Int64 2.
        case JSValueType::Double: out += FormatDouble(*value.TryGetDouble()); break;
    }
}

}  // namespace

const JSValue& JSValue::operator[](std::string_view key) const noexcept {
    if (const JSValueObject* object = TryGetObject()) {
        if (const auto found = object->find(key); found != object->end()) {
            return found->second;
        }
    }
    return nullValue();
}

const JSValue& JSValue::operator[](std::size_t index) const noexcept {
    if (const JSValueArray* array = TryGetArray(); array != nullptr && index < array->size()) {
        return (*array)[index];
    }
    return nullValue();
}

JSValue JSValue::ReadFrom(IJSValueReader* reader) {
    JSValueType type = JSValueType::Null;
    if (FAILED(reader->get_ValueType(&type))) {
        return {};
    }
    switch (type) {
        case JSValueType::Object: {
            JSValueObject object;
            hstring name;
            boolean more = false;
            // put() frees the last name before each call. A repeated key keeps its last value, and
            // a failing call ends the loop, keeping the members read so far.
            while (SUCCEEDED(reader->GetNextObjectProperty(name.put(), &more)) && more) {
                object.insert_or_assign(name.ToUtf8(), ReadFrom(reader));
            }
            return object;
        }
        case JSValueType::Array: {
            JSValueArray array;
            boolean more = false;
            while (SUCCEEDED(reader->GetNextArrayItem(&more)) && more) {
                array.push_back(ReadFrom(reader));
            }
            return array;
        }
        case JSValueType::String: {
            hstring text;
            if (FAILED(reader->GetString(text.put()))) {
                return {};
            }
            // A failed GetString gives null, not the empty text.
            return text.ToUtf8();
        }
        case JSValueType::Boolean: {
            boolean value = false;
            // Here a failed GetBoolean gives false, while the two number cases below give null.
            return SUCCEEDED(reader->GetBoolean(&value)) && value != 0;
        }
        case JSValueType::Int64: {
            INT64 value = 0;
            return SUCCEEDED(reader->GetInt64(&value)) ? JSValue(static_cast<std::int64_t>(value)) : JSValue();
        }
        case JSValueType::Double: {
            double value = 0;
            return SUCCEEDED(reader->GetDouble(&value)) ? JSValue(value) : JSValue();
        }
        case JSValueType::Null:
            break;
    }
    return {};
}

void JSValue::WriteTo(IJSValueWriter* writer) const {
    switch (Type()) {
        case JSValueType::Null: writer->WriteNull(); break;
        case JSValueType::Object:
            writer->WriteObjectBegin();
            for (const auto& [key, member] : *TryGetObject()) {
                // The temporary hstring lives to the end of the full expression, so its handle
                // stays valid through the call.
                writer->WritePropertyName(hstring::FromUtf8(key).get());
                member.WriteTo(writer);
            }
            writer->WriteObjectEnd();
            break;
        case JSValueType::Array:
            writer->WriteArrayBegin();
            for (const JSValue& item : *TryGetArray()) {
                item.WriteTo(writer);
            }
            writer->WriteArrayEnd();
            break;
        case JSValueType::String: writer->WriteString(hstring::FromUtf8(*TryGetString()).get()); break;
        case JSValueType::Boolean: writer->WriteBoolean(*TryGetBoolean()); break;
        case JSValueType::Int64: writer->WriteInt64(*TryGetInt64()); break;
        case JSValueType::Double: writer->WriteDouble(*TryGetDouble()); break;
    }
}

std::string JSValue::ToString() const {
    std::string text;
    appendText(text, *this);
    return text;
}

// Variant comparison checks the type first, so Int64 1 and Double 1.0 differ; objects and arrays
// compare member by member, recursively.
bool operator==(const JSValue& left, const JSValue& right) noexcept { return left.value_ == right.value_; }

std::ostream& operator<<(std::ostream& stream, const JSValue& value) { return stream << value.ToString(); }

// With no format given, to_chars writes the shortest round-tripping form (1e21 gives "1e+21"); 32
// bytes hold the longest such form of a double.
std::string FormatDouble(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

}  // namespace winrt::Microsoft::ReactNative
