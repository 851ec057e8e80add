/*
 * Checks the CLI protocol's frames byte by byte, in both directions, against in-memory readers and
 * writers. A frame is a kind byte, a four-byte length and the payload. The reading tests pass wire
 * bytes through a BufferedReader to read_frame() and compare the frame or the exact error; the
 * writing tests compare what reaches a MemoryWriter. The last test drives FrameAssembler, which is
 * fed in pieces: wanted() says how much it can take, feed() takes it, and take() hands out the
 * frame once complete() holds.
 */
#include "cli/protocol.h"
#include "memory_stream.h"
#include "support/result_matchers.h"

#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::cli::protocol;
using quorvex::testing_support::MemoryReader;
using quorvex::testing_support::MemoryWriter;
using testing::Eq;

namespace {

// Built from a range, so zero bytes are kept; a C string would end at the first one.
std::string bytes(std::initializer_list<unsigned char> list)
{
    return std::string(list.begin(), list.end());
}

struct GoodFrameCase {
    const char* name;
    std::string wire;
    FrameKind kind;
    std::string payload;
};

// In length_is_big_endian the length bytes 0, 0, 1, 0 mean 256; read the other way round they
// would mean 65536.
const GoodFrameCase kGoodFrames[] = {
    {"json", bytes({'J', 0, 0, 0, 2}) + "{}", FrameKind::Json, "{}"},
    {"stdout_empty", bytes({'1', 0, 0, 0, 0}), FrameKind::Stdout, ""},
    {"stderr_binary", bytes({'2', 0, 0, 0, 3, 0xff, 0x00, 0x0a}), FrameKind::Stderr, bytes({0xff, 0x00, 0x0a})},
    {"length_is_big_endian", bytes({'1', 0, 0, 1, 0}) + std::string(256, 'x'), FrameKind::Stdout,
     std::string(256, 'x')},
};

class GoodFrame : public testing::TestWithParam<GoodFrameCase>
{
};

TEST_P(GoodFrame, ReadsKindAndPayloadEvenOneByteAtATime)
{
    // One byte at a time splits the header and payload across reads; the large chunk delivers
    // everything at once.
    for (std::size_t chunk : {std::size_t(1), std::size_t(1) << 20}) {
        // The extra J is the start of a next frame and must not end up in this payload.
        MemoryReader source(GetParam().wire + "J", chunk);
        BufferedReader reader(source);
        auto frame = read_frame(reader);
        ASSERT_THAT(frame, Succeeded());
        ASSERT_TRUE(frame->has_value());
        EXPECT_EQ((*frame)->kind, GetParam().kind);
        EXPECT_EQ((*frame)->payload, GetParam().payload);
    }
}

INSTANTIATE_TEST_SUITE_P(All, GoodFrame, testing::ValuesIn(kGoodFrames),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadFrameCase {
    const char* name;
    std::string wire;
    ErrorKind kind;
    const char* message;
};

// The two oversized cases carry four payload bytes or none, so they can only give "frame too
// large" if the length is judged before the payload is read; otherwise they would fail as a short
// read.
const BadFrameCase kBadFrames[] = {
    {"lower_case_j", bytes({'j', 0, 0, 0, 0}), ErrorKind::Protocol, "unknown frame"},
    {"nul_kind", bytes({0, 0, 0, 0, 0}), ErrorKind::Protocol, "unknown frame"},
    {"one_above_limit", bytes({'J', 0x01, 0x00, 0x00, 0x01}) + "xxxx", ErrorKind::Protocol, "frame too large"},
    {"largest_length", bytes({'J', 0xff, 0xff, 0xff, 0xff}), ErrorKind::Protocol, "frame too large"},
    {"end_after_kind", "J", ErrorKind::Io, "failed to fill whole buffer"},
    {"end_inside_length", bytes({'1', 0, 0}), ErrorKind::Io, "failed to fill whole buffer"},
    {"end_inside_payload", bytes({'J', 0, 0, 0, 5}) + "{\"a", ErrorKind::Io, "failed to fill whole buffer"},
};

class BadFrame : public testing::TestWithParam<BadFrameCase>
{
};

TEST_P(BadFrame, FailsWithExactText)
{
    MemoryReader source(GetParam().wire);
    BufferedReader reader(source);
    EXPECT_THAT(read_frame(reader), FailsWith(GetParam().kind, Eq(GetParam().message)));
}

INSTANTIATE_TEST_SUITE_P(All, BadFrame, testing::ValuesIn(kBadFrames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadFrame, EndBeforeKindByteIsACleanEnd)
{
    MemoryReader source("");
    BufferedReader reader(source);
    auto frame = read_frame(reader);
    ASSERT_THAT(frame, Succeeded());
    EXPECT_FALSE(frame->has_value());
}

// Reading ahead for the first frame may already pull in the second, so successive frames must be
// read through the same BufferedReader.
TEST(ReadFrame, ConsecutiveFramesShareTheBuffer)
{
    MemoryReader source(bytes({'1', 0, 0, 0, 1}) + "a" + bytes({'2', 0, 0, 0, 1}) + "b");
    BufferedReader reader(source);
    auto first = read_frame(reader);
    auto second = read_frame(reader);
    auto end = read_frame(reader);
    ASSERT_THAT(first, Succeeded());
    ASSERT_THAT(second, Succeeded());
    EXPECT_EQ(**first, (Frame{FrameKind::Stdout, "a"}));
    EXPECT_EQ(**second, (Frame{FrameKind::Stderr, "b"}));
    ASSERT_THAT(end, Succeeded());
    EXPECT_FALSE(end->has_value());
}

TEST(ReadFrame, LengthAtTheLimitIsReadAboveItNoPayloadIsTaken)
{
    // 0x01000000 is 16777216 bytes, the largest length accepted.
    const std::string limit_header = bytes({'J', 0x01, 0x00, 0x00, 0x00});
    MemoryReader at_limit(limit_header + std::string(kMaxFramePayload, 'x'));
    BufferedReader reader(at_limit);
    auto frame = read_frame(reader);
    ASSERT_THAT(frame, Succeeded());
    EXPECT_EQ((*frame)->payload.size(), kMaxFramePayload);

    // A chunk of 5 is exactly the header, so delivered() staying at 5 shows that nothing was
    // requested after the length was refused.
    MemoryReader above(bytes({'J', 0x01, 0x00, 0x00, 0x01}) + std::string(64, 'x'), /*chunk=*/5);
    BufferedReader above_reader(above);
    EXPECT_THAT(read_frame(above_reader), FailsWith(ErrorKind::Protocol, Eq("frame too large")));
    EXPECT_EQ(above.delivered(), 5u);
}

TEST(WriteFrame, ActivateRequestBytesOnTheWire)
{
    MemoryWriter writer;
    ASSERT_THAT(write_json_frame(writer, activate_request_json()), Succeeded());
    // 0x4a is J, and 0x2b is 43, the length of the JSON text.
    EXPECT_EQ(writer.bytes(), bytes({0x4a, 0x00, 0x00, 0x00, 0x2b}) + R"({"version":2,"request":{"type":"activate"}})");
    EXPECT_EQ(writer.writes(), 2) << "header and payload go in two writes";
}

// Index 0 gives kind 1 (stdout) and index 1 gives kind 2 (stderr). An empty payload still sends
// its five header bytes.
TEST(WriteFrame, StreamIndexChoosesTheKind)
{
    MemoryWriter writer;
    ASSERT_THAT(write_stream_frame(writer, 0, "out"), Succeeded());
    ASSERT_THAT(write_stream_frame(writer, 1, ""), Succeeded());
    EXPECT_EQ(writer.bytes(), bytes({'1', 0, 0, 0, 3}) + "out" + bytes({'2', 0, 0, 0, 0}));
}

TEST(WriteFrame, OversizedPayloadWritesNothing)
{
    MemoryWriter writer;
    const std::string big(kMaxFramePayload + 1, 'x');
    EXPECT_THAT(write_json_frame(writer, big), FailsWith(ErrorKind::InvalidInput, Eq("frame too large")));
    EXPECT_THAT(write_stream_frame(writer, 0, big), FailsWith(ErrorKind::InvalidInput, Eq("frame too large")));
    // A header sent without its payload would make the peer take later frames for payload, so the
    // size is checked before the first write.
    EXPECT_EQ(writer.writes(), 0);
    // One byte less is exactly the limit and passes.
    EXPECT_THAT(write_stream_frame(writer, 0, std::string_view(big).substr(1)), Succeeded());
}

} // namespace

// A frame whose payload the server will not keep is still read to its end,
// so that the request can be answered after it.
TEST(FrameAssembler, ADiscardedPayloadIsReadToItsEndAndNotKept)
{
    FrameAssembler frame;
    // The explicit size of 5 keeps the zero bytes of the header; 0x0A announces ten payload bytes.
    const std::string wire = std::string("J\x00\x00\x00\x0A", 5) + "0123456789";
    const auto bytes = std::as_bytes(std::span(wire.data(), wire.size()));
    std::size_t at = 0;
    // Stops after 9 bytes, the 5 of the header and 4 of the payload, without feeding more than
    // wanted() allows.
    while (at < 9) {
        const std::size_t part = std::min(frame.wanted(), 9 - at);
        ASSERT_TRUE(frame.feed(bytes.subspan(at, part)));
        at += part;
    }
    // Four of ten payload bytes are in by now, so six are still due. Those four are dropped as
    // well, which is why the payload taken below is empty.
    frame.discard_payload();
    EXPECT_FALSE(frame.complete());
    EXPECT_EQ(frame.wanted(), 6u) << "the rest of the announced length";
    ASSERT_TRUE(frame.feed(bytes.subspan(at)));
    ASSERT_TRUE(frame.complete());
    const Frame taken = frame.take();
    EXPECT_EQ(taken.kind, FrameKind::Json);
    EXPECT_EQ(taken.payload, "");
}
