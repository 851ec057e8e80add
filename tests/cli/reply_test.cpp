/*
 * Checks the reply codec of the CLI protocol in both directions against exact texts. Tables of
 * cases feed parameterised tests: replies go through write_reply into a MemoryWriter and are
 * decoded again, further texts go through decode_reply for either a value or an error message, and
 * host lists also go through read_host_list, the streaming reader. That reader takes one strict
 * form and returns false for the rest, so its test compares what it took with what decode_reply
 * makes of the same bytes. Some tables are reused by index further down, which ties their first
 * entries to their places.
 */
#include "cli/reply.h"
#include "memory_stream.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::cli::protocol;
using quorvex::testing_support::MemoryWriter;
using testing::Eq;
using namespace std::string_literals;

namespace {

// A reply paired with the exact JSON text it is written as. The pair is checked both ways, so a
// change in member order or spacing on the writing side fails here even if the text would still
// decode.
struct ReplyCase {
    const char* name;
    Reply reply;
    const char* wire;
};

const ReplyCase kWriterCases[] = {
    {"hosts",
     {Reply::Hosts{{{"k3Vq9ZpR2mT7xW1c", "web-1", "Production/Web", "deploy", "192.0.2.10", 22, "ubuntu"},
                    {"Q8nB4yL0sD6fH2jK", "router", std::nullopt, "admin", "198.51.100.1", 2222, std::nullopt}}}},
     R"({"type":"hosts","hosts":[{"id":"k3Vq9ZpR2mT7xW1c","name":"web-1","group":"Production/Web","user":"deploy","host":"192.0.2.10","port":22,"os":"ubuntu"},{"id":"Q8nB4yL0sD6fH2jK","name":"router","group":null,"user":"admin","host":"198.51.100.1","port":2222,"os":null}]})"},
    {"no_hosts", {Reply::Hosts{}}, R"({"type":"hosts","hosts":[]})"},
    {"hosts_escaped",
     {Reply::Hosts{{{"i", "a\"b\\c\b\f\n\r\t\x01\x1f\x7f/中", "😀", "", "h", 0, "x\\"}}}},
     R"({"type":"hosts","hosts":[{"id":"i","name":"a\"b\\c\b\f\n\r\t\u0001\u001f)"
     "\x7f"
     R"(/中","group":"😀","user":"","host":"h","port":0,"os":"x\\"}]})"},
    {"progress",
     {Reply::Progress{{3, 10, 1048576, 5242880}}},
     R"({"type":"progress","files":3,"total_files":10,"bytes":1048576,"total_bytes":5242880})"},
    {"transfer_done",
     {Reply::TransferDone{{10, 5242880, 0, 0, {}}}},
     R"({"type":"transfer_done","files":10,"bytes":5242880,"skipped":0,"failed":0,"failures":[]})"},
    {"transfer_failures",
     {Reply::TransferDone{{1, 2, 3, 2, {"a: 拒绝访问", "b\n"}}}},
     R"({"type":"transfer_done","files":1,"bytes":2,"skipped":3,"failed":2,"failures":["a: 拒绝访问","b\n"]})"},
    {"exit", {Reply::Exit{0}}, R"({"type":"exit","code":0})"},
    {"exit_negative", {Reply::Exit{-1}}, R"({"type":"exit","code":-1})"},
    {"activated", {Reply::Activated{}}, R"({"type":"activated"})"},
    {"error",
     {Reply::Error{ErrorCode::NotEnabled,
                   "Quorvex 未启用外部 CLI：请在 Quorvex 的 设置 → 外部 CLI 中打开「启用外部 CLI」"}},
     R"({"type":"error","code":"not_enabled","message":"Quorvex 未启用外部 CLI：请在 Quorvex 的 设置 → 外部 CLI 中打开「启用外部 CLI」"})"},
};

class WriteReply : public testing::TestWithParam<ReplyCase>
{
};

// A written frame is five header bytes, the kind and a four-byte length, followed by the JSON
// text.
TEST_P(WriteReply, WritesExactTextAndReadsBack)
{
    MemoryWriter writer;
    ASSERT_THAT(write_reply(writer, GetParam().reply), Succeeded());
    const std::string text = GetParam().wire;
    // Stops the test on a short frame, because substr(5) throws and the header bytes cannot be
    // indexed when fewer than five bytes came out.
    ASSERT_GE(writer.bytes().size(), 5u);
    EXPECT_EQ(writer.bytes().substr(5), text);
    EXPECT_EQ(writer.bytes()[0], 'J');
    // Compares the lowest length byte, which is the last of the four. For {"type":"activated"}, 20
    // bytes long, it must be 20; a text of 300 bytes would give 300 & 0xff = 44. The cast keeps
    // values above 127 from turning negative where char is signed.
    EXPECT_EQ(static_cast<unsigned char>(writer.bytes()[4]), text.size() & 0xff);
    EXPECT_THAT(decode_reply(text), HasValue(GetParam().reply));
}

INSTANTIATE_TEST_SUITE_P(All, WriteReply, testing::ValuesIn(kWriterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteReply, TextOfExactly16MiBIsWrittenOneMoreByteIsNot)
{
    const std::string frame_text = R"({"type":"error","code":"bad_request","message":""})";
    // The JSON around an empty message takes 50 bytes, so filling up with 16 MiB less 50 letters
    // makes a payload of exactly kMaxFramePayload. The letter x needs no escape, so one character
    // of message is one byte of payload.
    std::string message(kMaxFramePayload - frame_text.size(), 'x');
    MemoryWriter writer;
    ASSERT_THAT(write_reply(writer, Reply{Reply::Error{ErrorCode::BadRequest, message}}), Succeeded());
    EXPECT_EQ(writer.bytes().size(), 5 + kMaxFramePayload);

    // A fresh writer, so that its write count covers the refused call alone.
    MemoryWriter refused;
    message += 'x';
    EXPECT_THAT(write_reply(refused, Reply{Reply::Error{ErrorCode::BadRequest, message}}),
                FailsWith(ErrorKind::InvalidInput, Eq("frame too large")));
    // The size has to be checked before the header goes out; a header already sent would leave the
    // receiver waiting for a payload that never follows.
    EXPECT_EQ(refused.writes(), 0);
}

TEST(WriteReply, HostTextThatIsNotUtf8WritesNothing)
{
    MemoryWriter writer;
    // The broken text sits in the second host: 0xe9 opens a three-byte UTF-8 sequence, but the
    // text ends there. A writer that sent hosts one by one would already have written the first
    // when it met this one.
    const Reply reply{Reply::Hosts{{{"i", "n", std::nullopt, "u", "h", 22, std::nullopt},
                                    {"j", "caf\xe9", std::nullopt, "u", "h", 22, std::nullopt}}}};
    EXPECT_THAT(write_reply(writer, reply), FailsWith(ErrorKind::InvalidInput, Eq("回复中的文本不是有效的 UTF-8")));
    EXPECT_EQ(writer.writes(), 0);
    EXPECT_THAT(encode_reply(reply), FailsWith(ErrorKind::InvalidInput, Eq("回复中的文本不是有效的 UTF-8")));
}

// The host list as the streaming reader hands it over.
class CollectedHosts final : public HostSink
{
public:
    // Copies every text out of the view, so the collected hosts do not depend on how long the
    // views stay valid.
    void add(const HostView& host) override
    {
        // Keeps an absent group or os apart from an empty one, as HostInfo does; otherwise the
        // comparison with the decoded hosts would mix up null and "".
        auto text = [](std::optional<std::string_view> view) {
            return view ? std::optional<std::string>(*view) : std::nullopt;
        };
        hosts.push_back({std::string(host.id), std::string(host.name), text(host.group), std::string(host.user),
                         std::string(host.host), host.port, text(host.os)});
    }
    std::vector<HostInfo> hosts;
};

struct StreamCase {
    const char* name;
    std::string payload;
    bool streamed; // read by the streaming reader; otherwise left to decode_reply
};

// Wraps the text of one host's members into a complete host list. The members are pasted in
// unchecked, which lets a case contain broken JSON.
std::string one_host(std::string_view members)
{
    return R"({"type":"hosts","hosts":[{)" + std::string(members) + "}]}";
}

// The name is passed as JSON source, quotes included, so a case can also put null, a bad escape or
// an extra member in its place. Group and os are null here, while host_on_port gives them text.
std::string host_named(std::string_view name_json)
{
    return one_host(R"("id":"i","name":)" + std::string(name_json) +
                    R"(,"group":null,"user":"u","host":"h","port":22,"os":null)");
}

// The port is pasted as written, so forms such as 022 or 22.0 reach the reader unchanged.
std::string host_on_port(std::string_view port)
{
    return one_host(R"("id":"i","name":"n","group":"g","user":"u","host":"h","port":)" + std::string(port) +
                    R"(,"os":"debian")");
}

// EscapesDecodeToTheirCharacters uses entry 3, so every_escape must keep its place. The ports sit
// on both sides of the 16-bit limit, 65535 and 65536. Among the broken names, C0 AF is a slash in
// two bytes instead of one, ED A0 80 encodes the surrogate U+D800, and E4 B8 is a three-byte
// character cut before its last byte, here followed by an escape rather than the end of the text.
const StreamCase kStreamCases[] = {
    {"written_hosts", kWriterCases[0].wire, true},
    {"written_empty", kWriterCases[1].wire, true},
    {"written_escapes", kWriterCases[2].wire, true},
    {"every_escape", host_named(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u00E9\u4e2d\ud83d\ude00\u0000")"), true},
    {"escape_between_raw_text", host_named(R"("中\n文")"), true},
    {"port_zero", host_on_port("0"), true},
    {"port_largest", host_on_port("65535"), true},
    // Valid JSON in another form, and broken text: the full decoder's.
    {"port_too_large", host_on_port("65536"), false},
    {"port_leading_zero", host_on_port("022"), false},
    {"port_negative", host_on_port("-1"), false},
    {"port_fraction", host_on_port("22.0"), false},
    {"port_exponent", host_on_port("2e1"), false},
    {"space_after_colon", R"({"type": "hosts","hosts":[]})", false},
    {"trailing_space", R"({"type":"hosts","hosts":[]} )", false},
    {"trailing_text", R"({"type":"hosts","hosts":[]}x)", false},
    {"cut_short", R"({"type":"hosts","hosts":[{"id":"i")", false},
    {"type_after_hosts", R"({"hosts":[],"type":"hosts"})", false},
    {"array_form", R"(["hosts",[]])", false},
    {"other_reply", R"({"type":"exit","code":0})", false},
    {"group_left_out", R"({"type":"hosts","hosts":[{"id":"i","name":"n","user":"","host":"h","port":1}]})", false},
    {"extra_member", host_named(R"("n","extra":1)"), false},
    {"name_null", host_named("null"), false},
    {"lone_low_surrogate", host_named(R"("\udc00")"), false},
    {"high_surrogate_alone", host_named(R"("\ud83dx")"), false},
    {"high_surrogate_then_high", host_named(R"("\ud83d\ud83d")"), false},
    {"short_unicode_escape", host_named(R"("\u00e")"), false},
    {"unknown_escape", host_named(R"("\x41")"), false},
    {"raw_control_character", host_named("\"a\tb\""), false},
    {"byte_ff", host_named("\"caf\xff\""), false},
    {"overlong_slash", host_named("\"\xc0\xaf\""), false},
    {"raw_surrogate", host_named("\"\xed\xa0\x80\""), false},
    {"cut_sequence_before_escape", host_named("\"\xe4\xb8\\n\""), false},
};

class StreamHostList : public testing::TestWithParam<StreamCase>
{
};

// Whatever the streaming reader takes, the full decoder reads as the same
// hosts; what it leaves, the full decoder answers on its own.
TEST_P(StreamHostList, AgreesWithTheFullDecoder)
{
    CollectedHosts streamed;
    const bool taken = read_host_list(GetParam().payload, streamed);
    // An assertion, so that a wrong verdict ends the case before the comparison below runs on
    // hosts that were not meant to be taken.
    ASSERT_EQ(taken, GetParam().streamed);
    // Hosts handed over before the reader gave up may already be in the sink; for a payload it did
    // not take they are not looked at.
    if (!taken)
        return;
    auto decoded = decode_reply(GetParam().payload);
    ASSERT_THAT(decoded, Succeeded());
    // std::get throws on another alternative, so the kind is settled first.
    ASSERT_TRUE(std::holds_alternative<Reply::Hosts>(decoded->value));
    EXPECT_EQ(streamed.hosts, std::get<Reply::Hosts>(decoded->value).hosts);
}

INSTANTIATE_TEST_SUITE_P(All, StreamHostList, testing::ValuesIn(kStreamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamHostList, EscapesDecodeToTheirCharacters)
{
    CollectedHosts streamed;
    ASSERT_TRUE(read_host_list(kStreamCases[3].payload, streamed));
    ASSERT_EQ(streamed.hosts.size(), 1u);
    // The s suffix is needed because the name ends in a NUL character; a plain literal would be
    // compared only up to it.
    EXPECT_EQ(streamed.hosts[0].name, "\"\\/\b\f\n\r\tAéé中😀\0"s);
}

// A text that decode_reply accepts and the value it must give. Most texts here differ from what
// write_reply produces, so they are tested for reading only.
struct ReadCase {
    const char* name;
    const char* payload;
    Reply want;
};

// Shows how much freedom the full decoder allows: members in another order, unknown members, white
// space after the text, and group or os left out, which reads like null. In array form the type
// comes first and the members follow by position, so ["exit",3] is Exit{3}; a host is then an
// array of seven elements. The smallest exit code is spelled -2147483647 - 1 because 2147483648
// does not fit a 32-bit int before the minus applies.
const ReadCase kReadCases[] = {
    {"type_last", R"({"code":7,"type":"exit"})", {Reply::Exit{7}}},
    {"group_and_os_left_out",
     R"({"type":"hosts","hosts":[{"id":"i","name":"n","user":"","host":"h","port":65535}]})",
     {Reply::Hosts{{{"i", "n", std::nullopt, "", "h", 65535, std::nullopt}}}}},
    {"exit_extremes_max", R"({"type":"exit","code":2147483647})", {Reply::Exit{2147483647}}},
    {"exit_extremes_min", R"({"type":"exit","code":-2147483648})", {Reply::Exit{-2147483647 - 1}}},
    {"unknown_members_ignored", R"({"type":"exit","code":0,"note":"x"})", {Reply::Exit{0}}},
    {"activated_ignores_members", R"({"type":"activated","extra":1})", {Reply::Activated{}}},
    {"white_space_after", "{\"type\":\"activated\"} \r\n\t", {Reply::Activated{}}},
    {"array_form", R"(["exit",3])", {Reply::Exit{3}}},
    {"array_form_activated", R"(["activated"])", {Reply::Activated{}}},
    {"array_form_host",
     R"({"type":"hosts","hosts":[["i","n","g","u","h",22,null]]})",
     {Reply::Hosts{{{"i", "n", "g", "u", "h", 22, std::nullopt}}}}},
    {"code_as_map",
     R"({"type":"error","code":{"host_not_found":null},"message":"m"})",
     {Reply::Error{ErrorCode::HostNotFound, "m"}}},
};

class ReadReply : public testing::TestWithParam<ReadCase>
{
};

TEST_P(ReadReply, Reads)
{
    EXPECT_THAT(decode_reply(GetParam().payload), HasValue(GetParam().want));
}

INSTANTIATE_TEST_SUITE_P(All, ReadReply, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A text that decode_reply must refuse, with the whole error message it must give.
struct RefuseCase {
    const char* name;
    const char* payload;
    const char* message;
};

// Faults in the syntax or in the type tag carry a position, while faults in the members of an
// already known type do not. The column counts the bytes read when the fault was noticed: in
// type_twice the second "type" ends at byte 21, and in type_missing the closing brace is byte 10.
const RefuseCase kRefuseCases[] = {
    {"empty", "", "EOF while parsing a value at line 1 column 0"},
    {"trailing", R"({"type":"activated"}x)", "trailing characters at line 1 column 21"},
    {"type_missing", R"({"code":0})", "missing field `type` at line 1 column 10"},
    {"type_twice", R"({"type":"exit","type":"exit","code":0})", "duplicate field `type` at line 1 column 21"},
    {"tag_is_case_sensitive", R"({"type":"Exit","code":0})",
     "unknown variant `Exit`, expected one of `hosts`, `progress`, `transfer_done`, `exit`, `activated`, `error` at "
     "line 1 column 14"},
    {"tag_not_text", R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
    {"exit_too_large", R"({"type":"exit","code":2147483648})", "invalid value: integer `2147483648`, expected i32"},
    {"exit_fraction", R"({"type":"exit","code":1.5})", "invalid type: floating point `1.5`, expected i32"},
    {"port_too_large", R"({"type":"hosts","hosts":[{"id":"i","name":"n","user":"u","host":"h","port":65536}]})",
     "invalid value: integer `65536`, expected u16"},
    {"failures_missing", R"({"type":"transfer_done","files":1,"bytes":1,"skipped":0,"failed":0})",
     "missing field `failures`"},
    {"count_negative", R"({"type":"progress","files":-1,"total_files":0,"bytes":0,"total_bytes":0})",
     "invalid value: integer `-1`, expected u64"},
    {"code_is_case_sensitive", R"({"type":"error","code":"Bad_Request","message":"m"})",
     "unknown variant `Bad_Request`, expected one of `not_running`, `not_enabled`, `version_mismatch`, "
     "`host_not_found`, `host_key_unknown`, `host_key_changed`, `missing_credential`, `connect_failed`, "
     "`transfer_failed`, `bad_request`"},
    {"code_map_with_two_keys", R"({"type":"error","code":{"a":null,"b":null},"message":"m"})",
     "invalid value: map, expected map with a single key"},
    {"code_number", R"({"type":"error","code":1,"message":"m"})", "invalid type: integer `1`, expected string or map"},
    {"hosts_not_array", R"({"type":"hosts","hosts":{}})", "invalid type: map, expected a sequence"},
    {"host_array_short", R"({"type":"hosts","hosts":[["i"]]})",
     "invalid length 1, expected struct HostInfo with 7 elements"},
    {"host_array_long", R"({"type":"hosts","hosts":[["i","n",null,"u","h",1,null,8]]})",
     "invalid length 8, expected 7 elements in sequence"},
    {"exit_array_short", R"(["exit"])", "invalid length 0, expected struct variant Reply::Exit with 1 element"},
    {"member_twice", R"({"type":"exit","code":1,"code":2})", "duplicate field `code`"},
    {"not_an_object", R"("exit")",
     R"(invalid type: string "exit", expected internally tagged enum Reply at line 1 column 6)"},
};

class RefuseReply : public testing::TestWithParam<RefuseCase>
{
};

// Reading faults have the kind Protocol, unlike the InvalidInput that the writing side gives for a
// reply it cannot send.
TEST_P(RefuseReply, FailsWithReaderText)
{
    EXPECT_THAT(decode_reply(GetParam().payload), FailsWith(ErrorKind::Protocol, Eq(GetParam().message)));
}

INSTANTIATE_TEST_SUITE_P(All, RefuseReply, testing::ValuesIn(kRefuseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Progress can be followed by further replies, so it must not count as the end of an exchange;
// Activated and Error have nothing after them.
TEST(ReplyFinality, OnlyProgressKeepsTheExchangeOpen)
{
    EXPECT_FALSE((Reply{Reply::Progress{}}).is_final());
    EXPECT_TRUE((Reply{Reply::Activated{}}).is_final());
    EXPECT_TRUE((Reply{Reply::Error{}}).is_final());
}

} // namespace
