// FieldMap: how a C++ struct maps to a script object, key by key.
//
//   struct Node { std::string id; std::string content; };
//   inline const FieldMap<Node>& GetFieldMap(Node*) {
//       static const FieldMap<Node> map{{L"id", &Node::id}, {L"content", &Node::content}};
//       return map;
//   }
//
// The function-local static is built once, on first use, even when two
// threads reach it at the same time.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/react-native/com/hstring.h"
#include "platform/react-native/cxx/JSValueReader.h"
#include "platform/react-native/cxx/JSValueWriter.h"

namespace winrt::Microsoft::ReactNative {

template <class T>
class FieldMap {
public:
    struct Field {
        template <class F>
        Field(std::wstring_view key, F T::*member)
            : key(key),
              read([member](IJSValueReader* reader, T& value) { ReadValue(reader, value.*member); }),
              write([member](IJSValueWriter* writer, const T& value) { WriteValue(writer, value.*member); }) {}

        std::wstring key;  // compared unit by unit, letter case included
        std::function<void(IJSValueReader*, T&)> read;
        std::function<void(IJSValueWriter*, const T&)> write;
    };

    FieldMap(std::initializer_list<Field> fields) : fields_(fields) {}

    // The field for a script key; null when the key is not mapped.
    [[nodiscard]] const Field* Find(std::wstring_view key) const noexcept {
        for (const Field& field : fields_) {
            if (field.key == key) {
                return &field;
            }
        }
        return nullptr;
    }

    // Reads the current value into `value` (see ReadValue for structs).
    void Read(IJSValueReader* reader, T& value) const {
        if (ValueTypeOf(reader) != JSValueType::Object) {
            SkipValue(reader);
            return;
        }
        morvane::com::hstring name;
        boolean more = false;
        while (SUCCEEDED(reader->GetNextObjectProperty(name.put(), &more)) && more) {
            if (const Field* field = Find(name.view())) {
                field->read(reader, value);
            } else {
                SkipValue(reader);
            }
        }
    }

    void Write(IJSValueWriter* writer, const T& value) const {
        writer->WriteObjectBegin();
        for (const Field& field : fields_) {
            writer->WritePropertyName(morvane::com::hstring(field.key).get());
            field.write(writer, value);
        }
        writer->WriteObjectEnd();
    }

private:
    std::vector<Field> fields_;
};

}  // namespace winrt::Microsoft::ReactNative
