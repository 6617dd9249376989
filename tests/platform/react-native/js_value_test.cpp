// JSValue through the tree reader and writer, the ReadValue conversions,
// field maps and the writer's checks, in-process.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/react-native/cxx/FieldMap.h"
#include "platform/react-native/cxx/JSValueTree.h"
#include "tests/support/test_text.h"

namespace winrt::Microsoft::ReactNative {
namespace {

using halvora::testing::testNameOf;

// Every misuse case below must fail with exactly this code, not merely with some failure.
constexpr HRESULT kIllegalMethodCall = static_cast<HRESULT>(0x8000000EL);

// Reads through a fresh reader over the tree, so each conversion goes through ReadValue the same
// way a method argument would.
template <class T>
T readAs(const JSValue& value) {
    const auto reader = MakeJSValueReader(value);
    return ReadValue<T>(reader.get());
}

// Builds a tree from any value that has a WriteValue overload and hands back the tree that
// TakeValue returns.
JSValue written(const auto& value) {
    const auto writer = morvane::com::Make<JSValueTreeWriter>();
    WriteValue(writer.get(), value);
    return writer->TakeValue();
}

// --- round trip

struct RoundTripCase {
    std::string name;
    JSValue value;
};

void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class JSValue_RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Equality here includes the value's type, so a whole double coming back as an integer fails both
// checks. One check writes the value through WriteTo, and the other reads it back through
// ReadFrom.
TEST_P(JSValue_RoundTrip, WrittenAndReadBack_IsEqualWithItsTypes) {
    const JSValue& value = GetParam().value;
    const auto writer = morvane::com::Make<JSValueTreeWriter>();
    value.WriteTo(writer.get());
    EXPECT_EQ(writer->TakeValue(), value);

    const auto reader = MakeJSValueReader(value);
    EXPECT_EQ(JSValue::ReadFrom(reader.get()), value);
}

// The cases cover both int64 limits, a whole-valued double that must stay Double, an empty string,
// multi-byte UTF-8 text, empty containers, and nesting with null and arrays inside arrays.
INSTANTIATE_TEST_SUITE_P(
    Cases, JSValue_RoundTrip,
    ::testing::Values(
        RoundTripCase{"null", JSValue()}, RoundTripCase{"true", true}, RoundTripCase{"false", false},
        RoundTripCase{"int64_max", std::numeric_limits<std::int64_t>::max()},
        RoundTripCase{"int64_min", std::numeric_limits<std::int64_t>::min()},
        RoundTripCase{"double", 0.1}, RoundTripCase{"whole_double", 3.0}, RoundTripCase{"empty_string", ""},
        RoundTripCase{"unicode_string", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9D\x84\x9E"},
        RoundTripCase{"empty_object", JSValueObject{}}, RoundTripCase{"empty_array", JSValueArray{}},
        RoundTripCase{"nested", JSValueObject{{"a", JSValueArray{1, 2.5, "x", nullptr, JSValueObject{{"b", false}}}},
                                              {"c", JSValueObject{}},
                                              {"d", JSValueArray{JSValueArray{}, JSValueArray{JSValueArray{7}}}}}}),
    [](const auto& info) { return testNameOf(info.param.name); });

// Because 1 and 1.0 compare unequal, the round trips above would catch a double being narrowed to
// an integer.
TEST(JSValue, IntegerAndDouble_AreDifferentValues) {
    EXPECT_NE(JSValue(1), JSValue(1.0));
    EXPECT_EQ(JSValue(1).Type(), JSValueType::Int64);
    EXPECT_EQ(JSValue(1.0).Type(), JSValueType::Double);
}

// --- scalar conversions

struct ConversionCase {
    std::string name;
    JSValue value;
    // Expected results of reading value as std::string, double, int64 and bool, in that order.
    std::string text;
    double real;
    std::int64_t whole;
    bool flag;
};

void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

class ReadValue_Conversion : public ::testing::TestWithParam<ConversionCase> {};

// Each of the four reads uses its own reader, so one read cannot consume input meant for the next.
TEST_P(ReadValue_Conversion, ReadsAsEachScalarType) {
    const ConversionCase& c = GetParam();
    EXPECT_EQ(readAs<std::string>(c.value), c.text);
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so values such as 0.1 and 12.5 parsed
    // from text still compare.
    EXPECT_DOUBLE_EQ(readAs<double>(c.value), c.real);
    EXPECT_EQ(readAs<std::int64_t>(c.value), c.whole);
    EXPECT_EQ(readAs<bool>(c.value), c.flag);
}

// A double beyond the int64 range reads as this limit: 1e21 gives max instead of overflowing.
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();

// Fractions truncate toward zero (2.5 gives 2, -2.5 gives -2). Text is parsed as a number even
// with surrounding spaces, while "abc" reads as 0 yet true because it is non-empty.
// 9007199254740993 is 2^53 + 1, so as a double it becomes 9007199254740992 while the int64 read
// keeps it exact. Objects and arrays read as empty, zero and false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadValue_Conversion,
    ::testing::Values(
        ConversionCase{"null", JSValue(), "", 0, 0, false},
        ConversionCase{"true", true, "true", 1, 1, true},
        ConversionCase{"false", false, "false", 0, 0, false},
        ConversionCase{"int64", 42, "42", 42, 42, true},
        ConversionCase{"int64_zero", 0, "0", 0, 0, false},
        ConversionCase{"int64_negative", -7, "-7", -7, -7, true},
        ConversionCase{"double_fraction", 2.5, "2.5", 2.5, 2, true},
        ConversionCase{"double_negative_fraction", -2.5, "-2.5", -2.5, -2, true},
        ConversionCase{"double_whole", 3.0, "3", 3, 3, true},
        ConversionCase{"double_shortest", 0.1, "0.1", 0.1, 0, true},
        ConversionCase{"double_huge", 1e21, "1e+21", 1e21, kInt64Max, true},
        ConversionCase{"double_zero", 0.0, "0", 0, 0, false},
        ConversionCase{"text_number", "12.5", "12.5", 12.5, 12, true},
        ConversionCase{"text_number_spaced", " 7 ", " 7 ", 7, 7, true},
        ConversionCase{"text_empty", "", "", 0, 0, false},
        ConversionCase{"text_word", "abc", "abc", 0, 0, true},
        ConversionCase{"text_big_integer", "9007199254740993", "9007199254740993", 9007199254740992.0,
                       9007199254740993, true},
        ConversionCase{"object", JSValueObject{{"a", 1}}, "", 0, 0, false},
        ConversionCase{"array", JSValueArray{1}, "", 0, 0, false}),
    [](const auto& info) { return testNameOf(info.param.name); });

// Every multi-byte UTF-8 sequence must come out as its own wide character, none dropped or
// replaced; an integer read as wide text gives its digits.
TEST(ReadValue, WideText_KeepsEveryCharacter) {
    EXPECT_EQ(readAs<std::wstring>("Gr\xC3\xBC\xC3\x9F" "e \xF0\x9D\x84\x9E"), L"Gr\u00FC\u00DFe \U0001D11E");
    EXPECT_EQ(readAs<std::wstring>(12), L"12");
}

// Only null becomes nullopt; anything else goes through the inner type's read, so integer 4
// becomes 4.0.
TEST(ReadValue, Optional_NullIsNoValueAndAnythingElseIsRead) {
    EXPECT_EQ(readAs<std::optional<std::string>>(JSValue()), std::nullopt);
    EXPECT_EQ(readAs<std::optional<std::string>>("x"), std::optional<std::string>("x"));
    EXPECT_EQ(readAs<std::optional<double>>(4), std::optional<double>(4));
}

// Nested objects and arrays read as empty strings and are skipped whole. This lands "after" at
// index 1 rather than letting the reader continue inside the nested object. In the numeric list,
// "2" is parsed and null gives 0.
TEST(ReadValue, List_ReadsEachItemAndSkipsNestedContainersWhole) {
    const JSValue value = JSValueArray{JSValueObject{{"k", JSValueArray{1, JSValueObject{{"z", 2}}}}}, "after",
                                       JSValueArray{3}, 4.5, nullptr};
    EXPECT_EQ(readAs<std::vector<std::string>>(value), (std::vector<std::string>{"", "after", "", "4.5", ""}));
    EXPECT_EQ(readAs<std::vector<double>>(JSValueArray{1, "2", nullptr}), (std::vector<double>{1, 2, 0}));
}

// A scalar is not wrapped, text is not split, and an object with key "0" is not treated as an
// array; the streamed value names the failing input.
TEST(ReadValue, List_FromAnythingButAnArray_IsEmpty) {
    for (const JSValue& value : {JSValue(), JSValue("a,b"), JSValue(JSValueObject{{"0", "a"}}), JSValue(3)}) {
        EXPECT_TRUE(readAs<std::vector<std::string>>(value).empty()) << value;
    }
}

// --- field maps

struct Entry {
    // Record mapped by key name; weight is optional so that a missing key and a null both leave it
    // as nullopt.
    std::string id;
    std::string content;
    std::optional<double> weight;
};

// The pointer parameter only selects this overload for Entry, so ReadValue and WriteValue of Entry
// find this map. The static local is built once, on first use.
const FieldMap<Entry>& GetFieldMap(Entry*) {
    static const FieldMap<Entry> map{{L"id", &Entry::id}, {L"content", &Entry::content}, {L"weight", &Entry::weight}};
    return map;
}

struct FieldMapCase {
    std::string name;
    JSValue value;
    std::string id;
    std::string content;
    std::optional<double> weight;
};

void PrintTo(const FieldMapCase& c, std::ostream* out) { *out << c.name; }

class FieldMap_Read : public ::testing::TestWithParam<FieldMapCase> {};

// Any field whose key is absent keeps its default value.
TEST_P(FieldMap_Read, FillsMappedFieldsOnly) {
    const FieldMapCase& c = GetParam();
    const Entry entry = readAs<Entry>(c.value);
    EXPECT_EQ(entry.id, c.id);
    EXPECT_EQ(entry.content, c.content);
    EXPECT_EQ(entry.weight, c.weight);
}

// Unknown keys are skipped together with their nested values, so the "id" inside "aa" never
// overwrites the real one. Key matching is exact in case and spacing. Input that is not an object
// leaves the whole Entry at its defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldMap_Read,
    ::testing::Values(
        FieldMapCase{"all_keys", JSValueObject{{"id", "a"}, {"content", "ss://x"}, {"weight", 2}}, "a", "ss://x", 2},
        FieldMapCase{"extra_keys_skipped_with_nested_values",
                     JSValueObject{{"aa", JSValueObject{{"id", "wrong"}}}, {"id", "a"}, {"zz", JSValueArray{"wrong"}},
                                   {"content", "c"}},
                     "a", "c", std::nullopt},
        FieldMapCase{"missing_key_stays_empty", JSValueObject{{"content", "vmess://y"}}, "", "vmess://y", std::nullopt},
        FieldMapCase{"other_types_read_as_text", JSValueObject{{"id", 42}, {"content", true}}, "42", "true",
                     std::nullopt},
        FieldMapCase{"keys_match_exactly", JSValueObject{{"ID", "a"}, {"Content", "b"}, {"id ", "c"}}, "", "",
                     std::nullopt},
        FieldMapCase{"null_weight_is_no_value", JSValueObject{{"weight", nullptr}}, "", "", std::nullopt},
        FieldMapCase{"not_an_object", JSValueArray{"a", "b"}, "", "", std::nullopt},
        FieldMapCase{"text_instead_of_object", "id", "", "", std::nullopt}),
    [](const auto& info) { return testNameOf(info.param.name); });

// Writing emits every mapped key, with null for an empty optional, and a vector of records becomes
// an array of objects.
TEST(FieldMap, Write_GivesAnObjectWithEveryField) {
    EXPECT_EQ(written(Entry{"a", "ss://x", std::nullopt}),
              JSValue(JSValueObject{{"id", "a"}, {"content", "ss://x"}, {"weight", nullptr}}));
    EXPECT_EQ(written(std::vector<Entry>{{"a", "", 1.5}}),
              JSValue(JSValueArray{JSValueObject{{"id", "a"}, {"content", ""}, {"weight", 1.5}}}));
}

// --- writing

TEST(WriteValue, ScalarsAndContainers_GiveTheirScriptValues) {
    // An empty optional writes null, wide text is written as UTF-8, a 32-bit integer becomes an
    // Int64 value, and vector<bool>'s proxy elements still write as booleans.
    EXPECT_EQ(written(std::optional<std::string>()), JSValue());
    EXPECT_EQ(written(std::optional<std::string>("x")), JSValue("x"));
    EXPECT_EQ(written(std::wstring(L"\u00FC\U0001D11E")), JSValue("\xC3\xBC\xF0\x9D\x84\x9E"));
    EXPECT_EQ(written(std::int32_t{-3}), JSValue(-3));
    EXPECT_EQ(written(std::vector<bool>{true, false}), JSValue(JSValueArray{true, false}));
}

using WriterStep = HRESULT (*)(IJSValueWriter*);

// One kind of misuse per case.
struct WriterMisuseCase {
    std::string name;
    // Every earlier step must succeed, because the earlier steps only set up the state in which
    // the last one is wrong.
    std::vector<WriterStep> steps;  // the last one must fail
};

// Thin adapters, so a case can be written as a list of plain function pointers.
HRESULT beginObject(IJSValueWriter* writer) { return writer->WriteObjectBegin(); }
HRESULT endObject(IJSValueWriter* writer) { return writer->WriteObjectEnd(); }
HRESULT beginArray(IJSValueWriter* writer) { return writer->WriteArrayBegin(); }
HRESULT endArray(IJSValueWriter* writer) { return writer->WriteArrayEnd(); }
// The temporary hstring lives to the end of the full expression, so its handle stays valid for the
// whole call.
HRESULT name(IJSValueWriter* writer) { return writer->WritePropertyName(morvane::com::hstring(L"n").get()); }
HRESULT number(IJSValueWriter* writer) { return writer->WriteInt64(1); }

void PrintTo(const WriterMisuseCase& c, std::ostream* out) { *out << c.name; }

class JSValueTreeWriter_Misuse : public ::testing::TestWithParam<WriterMisuseCase> {};

// ASSERT stops at the first setup step that fails and reports its index, so the final expectation
// only runs in the intended state.
TEST_P(JSValueTreeWriter_Misuse, FailsWithIllegalMethodCall) {
    const auto writer = morvane::com::Make<JSValueTreeWriter>();
    const auto& steps = GetParam().steps;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        ASSERT_EQ(steps[i](writer.get()), S_OK) << "step " << i;
    }
    EXPECT_EQ(steps.back()(writer.get()), kIllegalMethodCall);
}

// A property name is valid only directly inside an object. Inside an object, each value and each
// nested container needs a name before it. An end call must match the innermost open container's
// kind, and an end with nothing open fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, JSValueTreeWriter_Misuse,
    ::testing::Values(WriterMisuseCase{"name_outside_object", {name}},
                      WriterMisuseCase{"name_in_array", {beginArray, name}},
                      WriterMisuseCase{"value_without_name", {beginObject, number}},
                      WriterMisuseCase{"object_without_name", {beginObject, beginObject}},
                      WriterMisuseCase{"array_end_closes_object", {beginObject, endArray}},
                      WriterMisuseCase{"end_without_begin", {endObject}}),
    [](const auto& info) { return testNameOf(info.param.name); });

// TakeValue closes the object and array that are still open and keeps what was written into them.
// The second TakeValue yields null, showing that the first one took the value out of the writer.
TEST(JSValueTreeWriter, TakeValue_ClosesOpenContainers) {
    const auto writer = morvane::com::Make<JSValueTreeWriter>();
    writer->WriteObjectBegin();
    writer->WritePropertyName(morvane::com::hstring(L"a").get());
    writer->WriteArrayBegin();
    writer->WriteInt64(1);
    EXPECT_EQ(writer->TakeValue(), JSValue(JSValueObject{{"a", JSValueArray{1}}}));
    EXPECT_EQ(writer->TakeValue(), JSValue());
}

}  // namespace
}  // namespace winrt::Microsoft::ReactNative
