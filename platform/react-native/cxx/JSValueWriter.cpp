/*
 * Writes each supported C++ value with the matching IJSValueWriter call. Text overloads convert to
 * an HSTRING first. The object and array overloads bracket their members with begin and end calls
 * and write each nested value through JSValue::WriteTo.
 */
#include "platform/react-native/cxx/JSValueWriter.h"

#include "platform/react-native/com/hstring.h"

namespace winrt::Microsoft::ReactNative {

using morvane::com::hstring;

void WriteValue(IJSValueWriter* writer, std::nullptr_t) { writer->WriteNull(); }
void WriteValue(IJSValueWriter* writer, bool value) { writer->WriteBoolean(value); }
void WriteValue(IJSValueWriter* writer, std::int64_t value) { writer->WriteInt64(value); }
void WriteValue(IJSValueWriter* writer, double value) { writer->WriteDouble(value); }
// The temporary hstring lives until the end of the full expression, so the pointer from get()
// stays valid for the whole WriteString call.
void WriteValue(IJSValueWriter* writer, std::string_view value) { writer->WriteString(hstring::FromUtf8(value).get()); }
void WriteValue(IJSValueWriter* writer, const std::string& value) { WriteValue(writer, std::string_view(value)); }
// Without this overload a string literal would pick the bool overload, because pointer-to-bool is
// a standard conversion while the conversion to string_view is user-defined.
void WriteValue(IJSValueWriter* writer, const char* value) { WriteValue(writer, std::string_view(value)); }
void WriteValue(IJSValueWriter* writer, std::wstring_view value) { writer->WriteString(hstring(value).get()); }
void WriteValue(IJSValueWriter* writer, const std::wstring& value) { WriteValue(writer, std::wstring_view(value)); }
void WriteValue(IJSValueWriter* writer, const wchar_t* value) { WriteValue(writer, std::wstring_view(value)); }
void WriteValue(IJSValueWriter* writer, const JSValue& value) { value.WriteTo(writer); }

void WriteValue(IJSValueWriter* writer, const JSValueObject& value) {
    writer->WriteObjectBegin();
    // Members go out in the map's iteration order, each name followed by its value.
    for (const auto& [key, member] : value) {
        writer->WritePropertyName(hstring::FromUtf8(key).get());
        member.WriteTo(writer);
    }
    writer->WriteObjectEnd();
}

void WriteValue(IJSValueWriter* writer, const JSValueArray& value) {
    writer->WriteArrayBegin();
    for (const JSValue& item : value) {
        item.WriteTo(writer);
    }
    writer->WriteArrayEnd();
}

}  // namespace winrt::Microsoft::ReactNative
