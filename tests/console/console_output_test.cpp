// The console's printers, over pipes: what reaches each stream, byte for byte.

#include "console_output.h"
#include "core/unicode_tables.h"
#include "core/utf8.h"
#include "fd_sink.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace quorvex::console {
namespace {

using cli::protocol::HostInfo;
using cli::protocol::TransferCounters;
using cli::protocol::TransferSummary;

// The read end of a pipe collects what a stream wrote to its write end.
class Capture
{
public:
    Capture()
    {
        // On failure m_fds keeps its -1 values and the throw leaves nothing open. O_CLOEXEC keeps
        // both ends out of any program started from this process, where a stray write end would
        // hold back the end of file.
        if (::pipe2(m_fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
    }
    // Closes whichever ends are still open. An end already closed by close_writer is -1 and is
    // skipped.
    ~Capture()
    {
        for (int fd : m_fds)
            if (fd >= 0)
                ::close(fd);
    }
    // The write end stays owned by this object. After close_writer the value is -1, so a sink must
    // be made from it before that.
    int fd() const { return m_fds[1]; }
    // What was written so far (the writer stays open).
    std::string take()
    {
        ::fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
        // The read end is non-blocking from here on, so an empty pipe makes read fail instead of
        // waiting, and the loop ends once the pipe is drained. The flag is never cleared:
        // read_to_end on the same Capture would then stop at the first empty moment, not at the
        // end of the stream.
        std::string out;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(got));
        return out;
    }

    // Everything, once the writer is closed.
    std::string read_to_end()
    {
        std::string out;
        char buffer[4096];
        ssize_t got;
        // This read blocks, and returns 0 only when no write end is left open. Output larger than
        // the pipe holds needs this to run on another thread while the writer works, or both sides
        // wait for each other.
        while ((got = ::read(m_fds[0], buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(got));
        return out;
    }
    void close_writer()
    {
        ::close(m_fds[1]);
        // With -1 here the destructor does not close the same number again, which by then could
        // belong to another descriptor.
        m_fds[1] = -1;
    }

private:
    // Index 0 is the read end and index 1 the write end, as pipe2 fills them.
    int m_fds[2] = {-1, -1};
};

struct SizeCase {
    // Becomes part of the test's name, so it has to be unique in its table and made of letters,
    // digits and underscores.
    const char* name;
    std::uint64_t bytes;
    const char* text;
};

// The unit is chosen before rounding: 1048575 bytes are still below 1 MB, and 1023.999 rounds to
// "1024.0 KB". A tie goes to the even digit: 1280 / 1024 = 1.25 prints as 1.2. TB is the last
// unit, so 2048 TB does not move up to a larger one.
const SizeCase kSizes[] = {
    {"zero", 0, "0 B"},
    {"below_one_kib", 1023, "1023 B"},
    {"one_kib", 1024, "1.0 KB"},
    {"one_and_a_half_kib", 1536, "1.5 KB"},
    {"tie_goes_to_even", 1280, "1.2 KB"},
    {"just_below_one_mib", 1024 * 1024 - 1, "1024.0 KB"},
    {"one_mib", 1024 * 1024, "1.0 MB"},
    {"gib", 3ull << 30, "3.0 GB"},
    {"beyond_tb_stays_tb", 2048ull << 40, "2048.0 TB"},
};

class TransferSize : public testing::TestWithParam<SizeCase>
{
};

TEST_P(TransferSize, Formats)
{
    EXPECT_EQ(format_transfer_size(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(All, TransferSize, testing::ValuesIn(kSizes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DisplayWidth, WideCharactersTakeTwoColumnsAndMarksNone)
{
    EXPECT_EQ(display_width(" 个文件，"), 9u) << "a space and four wide characters";
    EXPECT_EQ(display_width("名称"), 4u);
    EXPECT_EQ(display_width("ＡＢ"), 4u) << "full-width forms";
    EXPECT_EQ(display_width("e\u0301"), 1u) << "combining acute";
    EXPECT_EQ(display_width("a\u200Db"), 2u) << "zero-width joiner (Cf)";
    EXPECT_EQ(display_width("web-01"), 6u);
}

// The console's own tables stand in for ICU, which the program does not
// load: they must agree with it on every code point. Columns as wcwidth
// counts them: format characters that print a sign take one, conjoining
// Hangul vowels and finals none.
int icu_column_width(UChar32 c)
{
    // These must come before the category test below: they are format characters too, and would
    // otherwise be counted as zero columns.
    if (c == 0x00AD || u_hasBinaryProperty(c, UCHAR_PREPENDED_CONCATENATION_MARK))
        return 1;
    // Conjoining vowels and finals are letters by category, so the mark test would miss them. The
    // leading consonant is East Asian wide, which makes a syllable spelled in three parts 2 + 0 +
    // 0 = 2 columns, the same as its precomposed form.
    const auto hangul = u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE);
    if (hangul == U_HST_VOWEL_JAMO || hangul == U_HST_TRAILING_JAMO)
        return 0;
    const auto category = static_cast<UCharCategory>(u_charType(c));
    if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR)
        return 0;
    // Ambiguous width falls in the last branch and counts as one column.
    const auto east_asian = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
    return (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) ? 2 : 1;
}

TEST(UnicodeText, PropertiesAgreeWithIcuOnEveryCodePoint)
{
    int mismatches = 0;
    // Runs over the whole code space, surrogates included. The cap keeps a wrong table from
    // printing thousands of failures; one code point can add two, so the count may end at 11.
    for (UChar32 c = 0; c <= 0x10FFFF && mismatches < 10; ++c) {
        const auto code_point = static_cast<char32_t>(c);
        if (column_width(code_point) != icu_column_width(c)) {
            ADD_FAILURE() << "width of U+" << std::hex << c;
            ++mismatches;
        }
        // ICU returns a UBool, so it is compared with 0 to get a real bool.
        if (is_white_space(code_point) != (u_isUWhiteSpace(c) != 0)) {
            ADD_FAILURE() << "white space U+" << std::hex << c;
            ++mismatches;
        }
    }
}

// ICU's walk over UTF-8, which the console's replaces: the same code points
// and the same invalid subparts, so the same widths.
std::size_t icu_display_width(std::string_view text)
{
    std::size_t width = 0;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves i past one code point, or past one invalid subpart, in which case it sets
        // c to a negative value.
        U8_NEXT(bytes, i, length, c);
        // An invalid subpart counts one column, the width of the replacement character a terminal
        // would show for it.
        width += c < 0 ? 1 : static_cast<std::size_t>(icu_column_width(c));
    }
    return width;
}

TEST(UnicodeText, WalkOverBytesMatchesIcus)
{
    // Literals such as "\xf0\x9f\x98" "A" are split because a hex escape takes every hex digit
    // that follows it: without the split, A would become part of the last escape.
    std::vector<std::string> texts = {"a中b", "\xff", "a\xe4\xb8", "\xf0\x9f\x98" "A", "\xed\xa0\x80", "\xc0\xaf",
                                      "\x80\x80", "\xf4\x90\x80\x80", "e\u0301\u200d\U0001F600", "\xe0\x80\xaf"};
    // The seed is fixed and the raw generator output is used, which the standard specifies
    // exactly, so a failing text comes up again on the next run.
    std::mt19937 random(24);
    // Lone lead bytes and continuation bytes, put together at random, give both valid and broken
    // sequences: \xc2 then \x80 is a valid pair, \xed then \xbf starts a surrogate, \xe0 then \x80
    // is overlong, and \xf4 then \xbf lies beyond the last code point.
    const char pieces[][5] = {"a", "\x80", "\xbf", "\xc2", "\xe0", "\xe4\xb8", "\xed", "\xf0", "\xf4", "\xff", "\xcc\x81"};
    for (int n = 0; n < 2000; ++n) {
        std::string text;
        for (int k = 0; k < 6; ++k)
            text += pieces[random() % std::size(pieces)];
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        EXPECT_EQ(display_width(text), icu_display_width(text)) << ::testing::PrintToString(text);
        std::size_t i = 0, points = 0;
        // next_code_point has to move i forward on each call, on broken input as well, or this
        // loop would not end.
        while (i < text.size()) {
            (void)next_code_point(text, i);
            ++points;
        }
        // Ending exactly at the size shows that a sequence cut off by the end of the text does not
        // carry the walk past it.
        EXPECT_EQ(i, text.size());
        // A point uses up at least one byte, so there can't be more points than bytes.
        EXPECT_LE(points, text.size());
    }
}

struct LossyCase {
    const char* name;
    std::string bytes;
    std::string shown;
    // The number of bytes at the end that were not appended because they may still become a
    // character. The caller has to keep them and put them before its next input.
    std::size_t held;
};

// A tail is held only while more bytes could complete it. F0 9F 98 alone is held as 3 bytes; with
// an A after it, it can't be completed and becomes one replacement. ED A0 80 gives three, because
// A0 may not follow ED, so no two of its bytes belong together. C0 can't start any sequence, so C0
// AF gives two.
const LossyCase kLossy[] = {
    {"valid_text", "a中b", "a中b", 0},
    {"byte_ff", "a\xff" "b", "a\uFFFD" "b", 0},
    {"cut_three_byte_sequence_waits", "a\xe4\xb8", "a", 2},
    {"cut_four_byte_sequence_waits", "\xf0\x9f\x98", "", 3},
    {"cut_sequence_then_ascii_is_one_replacement", "\xf0\x9f\x98" "A", "\uFFFD" "A", 0},
    {"surrogate_is_three_subparts", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", 0},
    {"overlong_is_two_subparts", "\xc0\xaf", "\uFFFD\uFFFD", 0},
    {"lone_continuation", "\x80", "\uFFFD", 0},
};

class LossyUtf8 : public testing::TestWithParam<LossyCase>
{
};

TEST_P(LossyUtf8, ReplacesMaximalSubpartsAndHoldsCutTails)
{
    // The function appends to its second argument and returns the held count, so both results are
    // checked from one call.
    std::string shown;
    EXPECT_EQ(append_lossy_utf8(GetParam().bytes, shown), GetParam().held);
    EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(All, LossyUtf8, testing::ValuesIn(kLossy),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleStream, TerminalJoinsACharacterSplitAcrossWrites)
{
    Capture capture;
    ConsoleStream stream(fd_sink(capture.fd()), /*is_terminal=*/true, /*line_buffered=*/false);
    // E4 B8 are the first two bytes of 中 (E4 B8 AD). The terminal stream writes x and holds those
    // two; AD in the next write completes the character, while FF can't start one and is replaced.
    ASSERT_TRUE(stream.write_all("x\xe4\xb8"));
    EXPECT_EQ(capture.take(), "x");
    ASSERT_TRUE(stream.write_all("\xad\xff"));
    EXPECT_EQ(capture.take(), "中\uFFFD");
}

TEST(ConsoleStream, PipeGetsBytesUnchanged)
{
    Capture capture;
    // The same two writes as on the terminal, but a pipe's reader gets the partial character at
    // once and the FF as it is: nothing is held or replaced.
    ConsoleStream stream(fd_sink(capture.fd()), /*is_terminal=*/false, /*line_buffered=*/false);
    ASSERT_TRUE(stream.write_all("x\xe4\xb8"));
    ASSERT_TRUE(stream.write_all("\xad\xff"));
    EXPECT_EQ(capture.take(), "x\xe4\xb8\xad\xff");
}

TEST(ConsoleStream, FinishShowsAHeldTailAsOneReplacement)
{
    Capture capture;
    // Two kinds of holding meet here: the line buffer keeps the unfinished line, and the decoder
    // keeps the cut character at its end.
    ConsoleStream stream(fd_sink(capture.fd()), /*is_terminal=*/true, /*line_buffered=*/true);
    ASSERT_TRUE(stream.write_all("ok\n" "tail\xe4\xb8"));
    EXPECT_EQ(capture.take(), "ok\n") << "line-buffered: the unfinished line waits";
    // No more input can come, so the line is released and the two held bytes, one cut sequence,
    // turn into a single replacement.
    stream.finish();
    EXPECT_EQ(capture.take(), "tail\uFFFD");
}

TEST(ConsoleStream, LineBufferedPipeWritesWholeLinesAndHoldsTheRest)
{
    Capture capture;
    ConsoleStream stream(fd_sink(capture.fd()), /*is_terminal=*/false, /*line_buffered=*/true);
    ASSERT_TRUE(stream.write_all("a"));
    EXPECT_EQ(capture.take(), "");
    // Everything up to the last line feed goes out, with the waiting "a" in front: "ab\nc\n". The
    // "d" after it waits for the next write.
    ASSERT_TRUE(stream.write_all("b\nc\nd"));
    EXPECT_EQ(capture.take(), "ab\nc\n");
    ASSERT_TRUE(stream.write_all("e\n"));
    EXPECT_EQ(capture.take(), "de\n");
    ASSERT_TRUE(stream.write_all("f"));
    // Without finish the "f" would stay in the buffer, as no line feed follows it.
    stream.finish();
    EXPECT_EQ(capture.take(), "f");
}

TEST(ConsoleStream, WriteToAClosedPipeFailsWithTheOsError)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    ::signal(SIGPIPE, SIG_IGN);
    // The read end is closed, so the first write fails with EPIPE, number 32 on Linux. SIGPIPE has
    // to be ignored before that, or it would end the whole test process; the setting stays in
    // force for the tests that run later.
    ConsoleStream stream(fd_sink(fds[1]), false, false);
    auto written = stream.write_all("x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Broken pipe (os error 32)");
    ::close(fds[1]);
}

// Members are initialized in the order they are declared, so the order matters: the captures open
// the pipes whose descriptors the streams take, and the output is built from the streams.
struct Streams {
    Capture out_capture;
    Capture err_capture;
    ConsoleStream out{fd_sink(out_capture.fd()), false, false};
    ConsoleStream err{fd_sink(err_capture.fd()), false, false};
    ConsoleOutput output{out, err, false, true};
};

TEST(ProgressLine, ShorterLineIsPaddedThenRedrawnAndClearedBeforeTheSummary)
{
    Streams s;
    const TransferCounters thirty{10, 10, 1536, 10 * 1024 * 1024}; // "10/10 个文件，1.5 KB / 10.0 MB"
    const TransferCounters twenty_five{1, 1, 10, 1023};              // "1/1 个文件，10 B / 1023 B"
    // The width is counted in columns, not bytes: "10/10 " is 6, the four wide characters 8, "1.5
    // KB" 6, " / " 3 and "10.0 MB" 7, together 30.
    draw_progress(s.output, thirty);
    EXPECT_EQ(s.output.progress_width, 30u);
    EXPECT_EQ(s.err_capture.take(), "\r10/10 个文件，1.5 KB / 10.0 MB");
    // The new line is 25 columns, so 30 - 25 = 5 blanks cover the rest of the old one. The second
    // return and redraw leave the cursor right after the text instead of after the blanks.
    draw_progress(s.output, twenty_five);
    EXPECT_EQ(s.output.progress_width, 25u);
    EXPECT_EQ(s.err_capture.take(), "\r1/1 个文件，10 B / 1023 B     \r1/1 个文件，10 B / 1023 B");
    // 25 blanks are enough, not 30, since the redraw before already wiped the longer line's tail.
    clear_progress(s.output);
    EXPECT_EQ(s.output.progress_width, 0u);
    EXPECT_EQ(s.err_capture.take(), "\r" + std::string(25, ' ') + "\r");
    // A width of 0 means that no line is on the screen, so a second clear writes no byte.
    clear_progress(s.output);
    EXPECT_EQ(s.err_capture.take(), "") << "nothing to clear";
}

// The second host has no group and no system, and the third has a system key without a display
// name. These are the cases in which the table leaves a cell blank and the JSON does not.
const std::vector<HostInfo> kHosts = {
    {"Xq7Lm2Pw9Rt4Vb8N", "生产数据库", "Prod/Data", "postgres", "db.internal", 5432, "debian"},
    {"Q8nB4yL0sD6fH2jK", "router", std::nullopt, "admin", "198.51.100.1", 22, std::nullopt},
    {"k3Vq9ZpR2mT7xW1c", "edge", "Edge", "root", "203.0.113.9", 22, "plan9"},
};

TEST(HostList, TableColumnsFollowDisplayWidthAndLinesEndWithoutBlanks)
{
    Streams s;
    ASSERT_TRUE(print_hosts(s.output, kHosts));
    // Each column is as wide as its widest cell, header included, with two blanks between columns:
    // 生产数据库 takes 10 columns, so "router" gets 4 blanks plus the gap. An unknown system such as
    // plan9 is shown as blank, and the blanks it leaves at the line's end are dropped.
    EXPECT_EQ(s.out_capture.take(),
              "ID                名称        分组       地址                       系统\n"
              "Xq7Lm2Pw9Rt4Vb8N  生产数据库  Prod/Data  postgres@db.internal:5432  Debian\n"
              "Q8nB4yL0sD6fH2jK  router                 admin@198.51.100.1:22\n"
              "k3Vq9ZpR2mT7xW1c  edge        Edge       root@203.0.113.9:22\n");
    EXPECT_EQ(s.err_capture.take(), "");
}

TEST(HostList, JsonKeepsUnknownOsKeysAndWritesNulls)
{
    Streams s;
    s.output.json = true;
    ASSERT_TRUE(print_hosts(s.output, {kHosts[1], kHosts[2]}));
    EXPECT_EQ(s.out_capture.take(), R"([
  {
    "id": "Q8nB4yL0sD6fH2jK",
    "name": "router",
    "group": null,
    "user": "admin",
    "host": "198.51.100.1",
    "port": 22,
    "os": null
  },
  {
    "id": "k3Vq9ZpR2mT7xW1c",
    "name": "edge",
    "group": "Edge",
    "user": "root",
    "host": "203.0.113.9",
    "port": 22,
    "os": "plan9"
  }
]
)");
}

TEST(HostList, JsonEscapesControlsAndKeepsUnicode)
{
    Streams s;
    s.output.json = true;
    ASSERT_TRUE(print_hosts(s.output, {{"id", "a\"b\\c\b\f\n\r\t\x01\x1f 中", std::nullopt, "u", "h", 1, std::nullopt}}));
    EXPECT_NE(s.out_capture.take().find(R"("name": "a\"b\\c\b\f\n\r\t\u0001\u001f 中")"), std::string::npos);
}

TEST(HostList, ReplyPrintedAsItIsReadHasItsTextsReEscaped)
{
    const std::string payload =
        R"({"type":"hosts","hosts":[{"id":"i","name":"r\u00e9\/\u0009\"","group":null,"user":"u","host":"h",)"
        R"("port":2222,"os":"debian"}]})";
    auto hosts = HostReplySource::of(payload);
    ASSERT_TRUE(hosts);
    Streams json;
    json.output.json = true;
    ASSERT_TRUE(print_hosts(json.output, *hosts));
    EXPECT_EQ(json.out_capture.take(), R"([
  {
    "id": "i",
    "name": "ré/\t\"",
    "group": null,
    "user": "u",
    "host": "h",
    "port": 2222,
    "os": "debian"
  }
]
)");

    auto rows = HostReplySource::of(R"({"type":"hosts","hosts":[{"id":"i","name":"生产","group":null,"user":"u",)"
                                    R"("host":"h","port":1,"os":"debian"}]})");
    ASSERT_TRUE(rows);
    Streams table;
    ASSERT_TRUE(print_hosts(table.output, *rows));
    // The header sets the ID column to 2. The name column is 4 wide, which 生产 fills, and the empty
    // group takes its 4 columns, so 2 + 4 + 2 = 8 blanks stand before the address.
    EXPECT_EQ(table.out_capture.take(), "ID  名称  分组  地址   系统\n"
                                        "i   生产        u@h:1  Debian\n");
}

TEST(HostList, ReplyInAnotherFormIsLeftToTheDecoder)
{
    // One blank after a colon is enough for a refusal, although the text is valid JSON: the direct
    // reading accepts just the compact form.
    EXPECT_FALSE(HostReplySource::of(R"({"type": "hosts","hosts":[]})"));
    EXPECT_FALSE(HostReplySource::of(R"({"type":"exit","code":0})"));
}

// A list longer than one block of output reaches the stream whole: the
// table's columns are as wide as its widest cell anywhere in the list.
TEST(HostList, LongListIsPrintedWholeAcrossBlocks)
{
    std::vector<HostInfo> hosts;
    for (int i = 0; i < 3000; ++i)
        hosts.push_back({"id" + std::to_string(i), "web-" + std::to_string(i), std::nullopt, "root", "10.0.0.1", 22,
                         std::nullopt});
    // The widest name stands in the last row, 11 wide characters or 22 columns. The header can be
    // right only if all rows are measured before the first is printed.
    hosts.back().name = "最后一台主机的名字很长";
    for (bool json : {false, true}) {
        Capture out_capture;
        Capture err_capture;
        ConsoleStream out{fd_sink(out_capture.fd()), false, true};
        ConsoleStream err{fd_sink(err_capture.fd()), false, false};
        ConsoleOutput output{out, err, json, false};
        std::string printed;
        // The pipe holds less than the list: read it while printing.
        std::thread reader([&] { printed = out_capture.read_to_end(); });
        ASSERT_TRUE(print_hosts(output, hosts));
        // The order matters: finish pushes out what the line buffer holds, closing the writer
        // gives the reader its end of file, and only after the join may this thread look at
        // printed.
        out.finish();
        out_capture.close_writer();
        reader.join();
        if (json) {
            EXPECT_TRUE(printed.starts_with("[\n  {\n    \"id\": \"id0\",\n"));
            EXPECT_TRUE(printed.ends_with("\"name\": \"最后一台主机的名字很长\",\n    \"group\": null,\n    \"user\": "
                                          "\"root\",\n    \"host\": \"10.0.0.1\",\n    \"port\": 22,\n    "
                                          "\"os\": null\n  }\n]\n"));
            // One opening brace for each host, so none was lost or doubled where two blocks meet.
            EXPECT_EQ(std::count(printed.begin(), printed.end(), '{'), 3000);
        } else {
            EXPECT_TRUE(printed.starts_with("ID      名称                    分组  地址              系统\n"
                                            "id0     web-0                         root@10.0.0.1:22\n"));
            EXPECT_TRUE(printed.ends_with("id2999  最后一台主机的名字很长        root@10.0.0.1:22\n"));
            // 3000 rows and the header.
            EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3001);
        }
    }
}

TEST(HostList, EmptyListIsANoticeOnStandardErrorOrAnEmptyArray)
{
    Streams text;
    // The notice goes to standard error, so a program reading standard output gets nothing that
    // could pass for a host.
    ASSERT_TRUE(print_hosts(text.output, {}));
    EXPECT_EQ(text.out_capture.take(), "");
    EXPECT_EQ(text.err_capture.take(), "没有匹配的主机\n");

    Streams json;
    json.output.json = true;
    ASSERT_TRUE(print_hosts(json.output, {}));
    EXPECT_EQ(json.out_capture.take(), "[]\n");
    EXPECT_EQ(json.err_capture.take(), "");
}

struct SummaryCase {
    const char* name;
    TransferSummary summary;
    const char* out;
    const char* err;
};

// The tail names a count only when it is above zero, skipped before failed. The failure texts go
// to standard error one per line, apart from the summary.
const SummaryCase kSummaries[] = {
    {"clean", {3, 2048, 0, 0, {}}, "已传输 3 个文件，共 2.0 KB\n", ""},
    {"skipped_only", {3, 10, 2, 0, {}}, "已传输 3 个文件，共 10 B，跳过 2 个\n", ""},
    {"failed_only",
     {5, 1024, 0, 2, {"无法上传：a", "无法上传：b"}},
     "已传输 5 个文件，共 1.0 KB，失败 2 个\n",
     "无法上传：a\n无法上传：b\n"},
    {"both", {1, 0, 1, 1, {"无法下载：x"}}, "已传输 1 个文件，共 0 B，跳过 1 个，失败 1 个\n", "无法下载：x\n"},
};

class TransferSummaryText : public testing::TestWithParam<SummaryCase>
{
};

TEST_P(TransferSummaryText, CountsTailAndFailures)
{
    Streams s;
    ASSERT_TRUE(print_transfer_summary(s.output, GetParam().summary));
    EXPECT_EQ(s.out_capture.take(), GetParam().out);
    EXPECT_EQ(s.err_capture.take(), GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(All, TransferSummaryText, testing::ValuesIn(kSummaries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransferSummaryJson, FailuresStayInTheObjectOnly)
{
    Streams s;
    s.output.json = true;
    // The failed count is 2 but the list has one text: both are printed as given, and the count is
    // not taken from the list's length.
    ASSERT_TRUE(print_transfer_summary(s.output, {5, 1024, 0, 2, {"无法上传：a"}}));
    EXPECT_EQ(s.out_capture.take(), R"({
  "files": 5,
  "bytes": 1024,
  "skipped": 0,
  "failed": 2,
  "failures": [
    "无法上传：a"
  ]
}
)");
    EXPECT_EQ(s.err_capture.take(), "");

    ASSERT_TRUE(print_transfer_summary(s.output, {0, 0, 0, 0, {}}));
    EXPECT_NE(s.out_capture.take().find("\"failures\": []"), std::string::npos);
}

TEST(ErrorLine, IsOneLineWithTheCodeInBrackets)
{
    Streams s;
    print_error_line(s.err, "not_running", "Quorvex 未运行");
    EXPECT_EQ(s.err_capture.take(), "quorvex: [not_running] Quorvex 未运行\n");
}

// What a hostile server put in a status message: colour, a new window
// title, a cleared line with a forged one after it.
constexpr std::string_view kForged = "\x1b[31mred\x1b]0;title\a\x1b[2K\rquorvex: [ok] forged";
// Control characters appear as \x and two upper-case hex digits, carriage return as \r. The
// printable rest of each sequence stays readable but no longer acts on the terminal.
constexpr std::string_view kForgedShown = "\\x1B[31mred\\x1B]0;title\\x07\\x1B[2K\\rquorvex: [ok] forged";

TEST(ErrorLine, ControlsFromTheServerAreShownEscapedOnATerminal)
{
    Capture capture;
    ConsoleStream terminal(fd_sink(capture.fd()), true, false);
    print_error_line(terminal, "transfer_failed", std::string(kForged));
    EXPECT_EQ(capture.take(), "quorvex: [transfer_failed] " + std::string(kForgedShown) + "\n");

    Streams piped; // a program reading standard error gets the exact text
    print_error_line(piped.err, "transfer_failed", std::string(kForged));
    EXPECT_EQ(piped.err_capture.take(), "quorvex: [transfer_failed] " + std::string(kForged) + "\n");
}

TEST(TransferSummaryText, FailuresFromTheServerAreShownEscapedOnATerminal)
{
    Capture out_capture, err_capture;
    // Both streams are terminals here, so the escaping applies to the failure texts on standard
    // error as well as to error lines.
    ConsoleStream out(fd_sink(out_capture.fd()), true, false), err(fd_sink(err_capture.fd()), true, false);
    ConsoleOutput output{out, err, false, true};
    ASSERT_TRUE(print_transfer_summary(output, {0, 0, 0, 1, {"无法下载：" + std::string(kForged)}}));
    EXPECT_EQ(err_capture.take(), "无法下载：" + std::string(kForgedShown) + "\n");

    output.json = true; // JSON keeps the exact text, escaped as JSON does
    ASSERT_TRUE(print_transfer_summary(output, {0, 0, 0, 1, {std::string(kForged)}}));
    EXPECT_NE(out_capture.take().find(R"("\u001b[31mred\u001b]0;title\u0007\u001b[2K\rquorvex: [ok] forged")"),
              std::string::npos);
}

} // namespace
} // namespace quorvex::console
