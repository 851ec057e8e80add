/*
 * Pins the JSON text of a CLI request envelope in both directions, with tables of cases run
 * through parameterized tests. An encode row fixes the exact bytes of an envelope and must also
 * decode back to it; decode rows accept text the encoder would write differently; reject rows fix
 * the error kind and the whole message, position included. Plain tests cover what does not fit a
 * row: byte lengths, local paths with and without a UTF-8 form, and the deepest nesting that is
 * still read. The cases share no state, so they can run in any order.
 */
#include "cli/protocol.h"
#include "core/path_text.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::cli::protocol;
using testing::Eq;

namespace {

// One row serves both directions: wire is what encoding must give, and envelope is what decoding
// that text must give back. The name becomes part of the test name, so it must be unique in its
// table and hold only letters, digits and underscores.
struct EncodeCase {
    const char* name;
    Envelope envelope;
    const char* wire;
};

const EncodeCase kEncodeCases[] = {
    {"list_without_query", {2, {Request::List{}}}, R"({"version":2,"request":{"type":"list","query":null}})"},
    {"list_with_query", {2, {Request::List{"web"}}}, R"({"version":2,"request":{"type":"list","query":"web"}})"},
    {"exec",
     {2, {Request::Exec{"Xq7Lm2Pw9Rt4Vb8N", "df -h /"}}},
     R"({"version":2,"request":{"type":"exec","host":"Xq7Lm2Pw9Rt4Vb8N","command":"df -h /"}})"},
    {"upload",
     {2, {Request::Upload{"Xq7Lm2Pw9Rt4Vb8N", "D:\\build\\site", "/srv/www"}}},
     R"({"version":2,"request":{"type":"upload","host":"Xq7Lm2Pw9Rt4Vb8N","source":"D:\\build\\site","destination":"/srv/www"}})"},
    {"download",
     {2, {Request::Download{"Xq7Lm2Pw9Rt4Vb8N", "/var/log/nginx", "D:\\logs"}}},
     R"({"version":2,"request":{"type":"download","host":"Xq7Lm2Pw9Rt4Vb8N","source":"/var/log/nginx","destination":"D:\\logs"}})"},
    {"activate", {2, {Request::Activate{}}}, R"({"version":2,"request":{"type":"activate"}})"},
    {"escapes_and_utf8",
     {2, {Request::Exec{"h", "a\"b\\c\b\t\n\f\r\x01\x1f 中"}}},
     R"({"version":2,"request":{"type":"exec","host":"h","command":"a\"b\\c\b\t\n\f\r\u0001\u001f 中"}})"},
};

// Instantiated under the prefix All, this suite registers as All/EncodeEnvelope, so the plain
// tests named EncodeEnvelope below form a separate suite and may use the same name.
class EncodeEnvelope : public testing::TestWithParam<EncodeCase>
{
};

TEST_P(EncodeEnvelope, CompactInProtocolOrderAndDecodesBack)
{
    auto text = encode_envelope(GetParam().envelope);
    // A fatal check, because the next lines dereference the result and must not run when encoding
    // failed.
    ASSERT_THAT(text, Succeeded());
    // Compares text, not parsed JSON, so a changed member order or an added space fails here even
    // though the result would still decode.
    EXPECT_EQ(*text, GetParam().wire);
    EXPECT_THAT(decode_envelope(*text), HasValue(GetParam().envelope));
}

INSTANTIATE_TEST_SUITE_P(All, EncodeEnvelope, testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The lengths follow from the compact form: 23 bytes up to and including "request":, then the
// request object, then one closing brace. Activate has a 19-byte object, giving 43; list with a
// null query has 28, giving 52.
TEST(EncodeEnvelope, ListWithoutQueryIs52BytesActivateIs43)
{
    EXPECT_EQ(encode_envelope({2, {Request::List{}}})->size(), 52u);
    EXPECT_EQ(activate_request_json().size(), 43u);
    // activate_request_json() must stay byte for byte what the general encoder yields for version
    // 2, so a protocol version change has to reach both.
    EXPECT_EQ(*encode_envelope({2, {Request::Activate{}}}), activate_request_json());
}

// A local name that has no UTF-8 form: bytes that are not UTF-8 on Linux,
// an unpaired surrogate on Windows (where a std::string would be read in
// the code page and always be valid).
std::filesystem::path name_without_utf8_form()
{
    // An ordinary if, so both branches compile on every platform; path accepts narrow and wide
    // strings alike. 0xD800 is a high surrogate, and with no low one after it there is no
    // character to convert.
    if (sizeof(std::filesystem::path::value_type) == 2)
        return std::filesystem::path(std::wstring(L"C:\\tmp\\") + wchar_t(0xD800));
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8.
    return std::filesystem::path(std::string("/tmp/\xff\xfe"));
}

// The bad name sits on the local side of each transfer: the source of an upload, the destination
// of a download. Encoding itself must fail with InvalidInput, and only the mention of UTF-8 in the
// message is fixed, not its full wording.
TEST(EncodeEnvelope, TextThatIsNotUtf8IsRefused)
{
    EXPECT_THAT(encode_envelope({2, {Request::Upload{"h", name_without_utf8_form(), "/srv"}}}),
                FailsWith(ErrorKind::InvalidInput, testing::HasSubstr("UTF-8")));
    EXPECT_THAT(encode_envelope({2, {Request::Download{"h", "/srv", name_without_utf8_form()}}}),
                FailsWith(ErrorKind::InvalidInput, testing::HasSubstr("UTF-8")));
}

TEST(EncodeEnvelope, NonAsciiLocalPathsTravelAsTheirUtf8)
{
    const auto local = path_from_utf8("/tmp/\xE7\x94\x9F\xE4\xBA\xA7.txt"); // 生产.txt
    ASSERT_TRUE(local.has_value());
    const Envelope envelope{2, {Request::Upload{"h", *local, "/srv"}}};
    EXPECT_THAT(encode_envelope(envelope),
                HasValue(std::string("{\"version\":2,\"request\":{\"type\":\"upload\",\"host\":\"h\","
                                             "\"source\":\"/tmp/\xE7\x94\x9F\xE4\xBA\xA7.txt\",\"destination\":\"/srv\"}}")));
    EXPECT_THAT(decode_envelope(*encode_envelope(envelope)), HasValue(envelope));
}

// Kept apart from the encode rows because these payloads are not what the encoder writes, so only
// the decoding direction can be checked.
struct DecodeCase {
    const char* name;
    const char* payload;
    Envelope want;
};

// The version is only read here, not compared with 2: 7 and 4294967295, the largest 32-bit value,
// both come back unchanged. A missing query equals a null one, and the type may follow the members
// it governs. A host of the wrong type does no harm under activate, which has no such member.
const DecodeCase kDecodeCases[] = {
    {"tag_not_first", R"({"version":2,"request":{"query":"x","type":"list"}})", {2, {Request::List{"x"}}}},
    {"query_absent_is_null", R"({"version":2,"request":{"type":"list"}})", {2, {Request::List{}}}},
    {"members_in_any_order",
     R"({"request":{"command":"ls","type":"exec","host":"h"},"version":2})",
     {2, {Request::Exec{"h", "ls"}}}},
    {"unknown_members_ignored",
     R"({"id":1,"version":2,"request":{"type":"exec","host":"h","command":"ls","stdin":[1]}})",
     {2, {Request::Exec{"h", "ls"}}}},
    {"activate_ignores_members", R"({"version":7,"request":{"type":"activate","host":5}})", {7, {Request::Activate{}}}},
    {"white_space_around",
     " \t\r\n{\"version\":4294967295,\"request\":{\"type\":\"activate\"}}\n ",
     {4294967295u, {Request::Activate{}}}},
};

class DecodeEnvelope : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodeEnvelope, Decodes)
{
    EXPECT_THAT(decode_envelope(GetParam().payload), HasValue(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(All, DecodeEnvelope, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The payload is a std::string because one row holds a NUL byte, at which a C string would end.
struct RejectCase {
    const char* name;
    std::string payload;
    std::string message;
};

// Builds a valid activate envelope with an unknown member x holding depth nested arrays. The
// enclosing object counts as a level too, so the total nesting is depth + 1.
std::string nested_arrays(int depth)
{
    return R"({"version":2,"x":)" + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + R"(,"request":{"type":"activate"}})";
}

// Where an error is reported depends on when it is noticed. A bad version is reported at its
// value, but a bad or missing exec member only at the closing brace of the request: in
// host_not_text the 5 stands earlier, yet the column is 61. A repeated type is caught at its
// second key, column 44, while a repeated host waits for the brace, column 74. Columns restart
// after a newline. In nested_128_deep 17 bytes precede the arrays, so the 127th bracket, level
// 128, is column 144.
const RejectCase kRejectCases[] = {
    {"empty", "", "EOF while parsing a value at line 1 column 0"},
    {"blank", "  \n ", "EOF while parsing a value at line 2 column 1"},
    {"cut_inside_object", R"({"version":2,)", "EOF while parsing an object at line 1 column 13"},
    {"cut_inside_string", R"({"version":2,"request":{"type":"act)", "EOF while parsing a string at line 1 column 35"},
    {"trailing_characters", R"({"version":2,"request":{"type":"activate"}}x)",
     "trailing characters at line 1 column 44"},
    {"version_as_string", R"({"version":"2","request":{"type":"list"}})",
     R"(invalid type: string "2", expected u32 at line 1 column 14)"},
    {"version_negative", R"({"version":-1,"request":{"type":"list"}})",
     "invalid value: integer `-1`, expected u32 at line 1 column 13"},
    {"version_fraction", R"({"version":2.5,"request":{"type":"list"}})",
     "invalid type: floating point `2.5`, expected u32 at line 1 column 14"},
    {"version_too_large", R"({"version":4294967296,"request":{"type":"list"}})",
     "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
    {"version_missing", R"({"request":{"type":"list"}})", "missing field `version` at line 1 column 27"},
    {"version_twice", R"({"version":2,"version":2,"request":{"type":"list"}})",
     "duplicate field `version` at line 1 column 22"},
    {"request_missing", R"({"version":2})", "missing field `request` at line 1 column 13"},
    {"request_not_object", R"({"version":2,"request":"list"})",
     R"(invalid type: string "list", expected internally tagged enum Request at line 1 column 29)"},
    {"type_missing", R"({"version":2,"request":{"host":"h"}})", "missing field `type` at line 1 column 35"},
    {"type_twice", R"({"version":2,"request":{"type":"list","type":"list"}})",
     "duplicate field `type` at line 1 column 44"},
    {"type_unknown", R"({"version":2,"request":{"type":"shell"}})",
     "unknown variant `shell`, expected one of `list`, `exec`, `upload`, `download`, `activate` at line 1 column 38"},
    {"type_upper_case", R"({"version":2,"request":{"type":"List"}})",
     "unknown variant `List`, expected one of `list`, `exec`, `upload`, `download`, `activate` at line 1 column 37"},
    {"command_missing", R"({"version":2,"request":{"type":"exec","host":"h"}})",
     "missing field `command` at line 1 column 49"},
    {"host_twice", R"({"version":2,"request":{"type":"exec","host":"h","host":"h","command":"c"}})",
     "duplicate field `host` at line 1 column 74"},
    {"host_not_text", R"({"version":2,"request":{"type":"exec","host":5,"command":"c"}})",
     "invalid type: integer `5`, expected a string at line 1 column 61"},
    {"source_not_text", R"({"version":2,"request":{"type":"upload","host":"h","source":null,"destination":"/d"}})",
     "invalid type: unit value, expected path string at line 1 column 84"},
    {"query_not_text", R"({"version":2,"request":{"type":"list","query":true}})",
     "invalid type: boolean `true`, expected a string at line 1 column 51"},
    {"second_line_position", "{\"version\":2,\n\"request\":{\"type\":\"exec\"}}",
     "missing field `host` at line 2 column 25"},
    {"nested_128_deep", nested_arrays(127), "recursion limit exceeded at line 1 column 144"},
    // The reader's own texts, as nlohmann-json words them, with the column in
    // bytes up to the last byte read; the settings file words the same inputs
    // otherwise (tests/settings/json_test.cpp).
    {"bad_literal", R"({"version":tru})",
     R"(syntax error while parsing value - invalid literal; last read: '"version":tru}' at line 1 column 15)"},
    {"string_after_value", R"({"version":2 "request":{}})",
     "syntax error while parsing object - unexpected string literal; expected '}' at line 1 column 22"},
    {"tab_in_string", "{\"a\":\"\u00e9\tb\"}",
     "syntax error while parsing value - invalid string: control character U+0009 (HT) must be escaped to \\u0009 or "
     "\\t; last read: '\"\u00e9<U+0009>' at line 1 column 9"},
    {"number_overflow", R"({"version":1e999})",
     "[json.exception.out_of_range.406] number overflow parsing '1e999' at line 1 column 17"},
    {"cut_after_key", R"({"version")", "EOF while parsing a value at line 1 column 10"},
    {"trailing_comma", R"({"version":2,})",
     "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 14"},
    {"high_surrogate_alone", R"({"a":"\ud800x"})",
     "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; "
     R"(last read: '"\ud800x' at line 1 column 13)"},
    {"minus_alone", R"({"a":-})",
     "syntax error while parsing value - invalid number; expected digit after '-'; last read: '-}' at line 1 column 7"},
    {"cut_byte_order_mark", "\xEF\xBB{}",
     "syntax error while parsing value - invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: '\xEF\xBB{' at line "
     "1 "
     "column 3"},
    {"stray_after_item", R"({"version":[1 x]})",
     "syntax error while parsing array - invalid literal; last read: '1 x'; expected ']' at line 1 column 15"},
    {"nul_as_item", std::string("{\"version\":[1,\0]}", 17),
     "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 15"},
    // A number ends before the byte that cannot continue it.
    {"leading_zero", "01", "invalid type: integer `0`, expected struct Envelope at line 1 column 1"},
};

class RejectEnvelope : public testing::TestWithParam<RejectCase>
{
};

TEST_P(RejectEnvelope, FailsWithReaderText)
{
    // Eq compares the whole message, so a reworded text or a position off by one fails; failures
    // of the decoder carry the kind Protocol, unlike the encoder's InvalidInput.
    EXPECT_THAT(decode_envelope(GetParam().payload), FailsWith(ErrorKind::Protocol, Eq(GetParam().message)));
}

// The accepted side of the limit: 126 arrays inside the object make 127 levels, one fewer than
// nested_128_deep. The member x is ignored, yet its depth still counts.
TEST(DecodeEnvelope, NestingOf127LevelsIsRead)
{
    EXPECT_THAT(decode_envelope(nested_arrays(126)), HasValue(Envelope{2, {Request::Activate{}}}));
}

INSTANTIATE_TEST_SUITE_P(All, RejectEnvelope, testing::ValuesIn(kRejectCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
