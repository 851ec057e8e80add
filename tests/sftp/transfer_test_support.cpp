#include "transfer_test_support.h"

#include "sftp/wire.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <regex>
#include <sstream>

namespace quorvex::sftp::peers {

ControlHarness::ControlHarness() : control{{}, Watch<bool>(false), {}}
{
    auto [event_sender, event_receiver] = make_channel<SftpEvent>();
    auto [answer_sender, answer_receiver] = make_channel<command::Answer>();
    control.events = std::move(event_sender);
    control.answers = std::move(answer_receiver);
    events = std::move(event_receiver);
    answers = std::move(answer_sender);
}

std::vector<SftpEvent> ControlHarness::take_events()
{
    std::vector<SftpEvent> out;
    while (auto e = events.try_recv())
        out.push_back(std::move(*e));
    return out;
}

Task<void> Responder::serve(ControlHarness& harness)
{
    // Set by a destructor so that finish() sees the end however this coroutine is left, also by an
    // exception.
    struct MarkEnded {
        bool& flag;
        ~MarkEnded() { flag = true; }
    } mark{ended};
    std::size_t next = 0;
    while (auto event = co_await async_recv(harness.events)) {
        if (auto* progress = std::get_if<event::Progress>(&*event)) {
            // Only changes of state are recorded, so repeated progress in one state leaves one
            // entry.
            if (states.empty() || states.back() != progress->snapshot.state)
                states.push_back(progress->snapshot.state);
            if (!last_snapshot)
                last_snapshot.emplace();
            fold_progress(*last_snapshot, *progress);
        } else if (auto* question = std::get_if<event::Question>(&*event)) {
            questions.push_back(*question);
            // Runs before the answer goes out, so a test can inspect files while the transfer
            // still waits.
            if (on_question)
                on_question(*question);
            // Choices are used up in order, one per question; with two choices, a third question
            // is skipped.
            const std::uint8_t choice = next < choices.size() ? choices[next++] : question::kSkip;
            harness.answers.send(command::Answer{question->id, choice, apply_to_all});
        }
    }
}

std::vector<std::string> Responder::question_lines() const
{
    std::vector<std::string> lines;
    for (const event::Question& q : questions)
        lines.push_back(q.title + " | " + q.message);
    return lines;
}

// Replacing the sender closes the event channel, which ends the loop in serve(). serve() must
// already have been started on this harness, else `ended` is never set and this loops on.
Task<void> finish(ControlHarness& harness, Responder& responder)
{
    harness.control.events = Sender<SftpEvent>();
    while (!responder.ended)
        co_await yield_now();
}

std::vector<std::string> files_below(const std::filesystem::path& root)
{
    std::vector<std::string> names;
    // The directory iterator would throw on a missing root; here it counts as holding no files.
    if (!std::filesystem::exists(root))
        return names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        if (!item.is_directory())
            names.push_back(std::filesystem::relative(item.path(), root).string());
    }
    // Directory iteration has no fixed order, and expect_same_files() compares the lists element
    // by element.
    std::sort(names.begin(), names.end());
    return names;
}

void expect_same_files(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::vector<std::string>& except)
{
    const auto excepted = [&](const std::string& name) {
        return std::find(except.begin(), except.end(), name) != except.end();
    };
    std::vector<std::string> want = files_below(from);
    std::erase_if(want, excepted);
    std::vector<std::string> got = files_below(to);
    std::erase_if(got, excepted);
    EXPECT_EQ(got, want);
    // EXPECT_TRUE on the comparison, so a mismatch prints the name and not two whole files.
    for (const std::string& name : want)
        EXPECT_TRUE(testing_support::read_file(to / name) == testing_support::read_file(from / name)) << name;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    // By default SIGXFSZ ends the process; ignored, a write past the limit fails with EFBIG
    // instead. Only the soft limit is lowered, so the destructor can raise it again without
    // privileges.
    m_signal = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limited{bytes, m_saved.rlim_max};
    m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    // Restored after the limit, so the default action is never back while the low limit holds.
    std::signal(SIGXFSZ, m_signal);
}

std::string sha256_of(const std::filesystem::path& path)
{
    const auto run = testing_support::run_process({"sha256sum", path.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The digest is the first 64 characters; the file name follows it.
    return run.out.substr(0, 64);
}

std::string random_bytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    // Each word gives eight bytes, lowest first, so a seed yields the same data on any byte order;
    // for size 13 the second word fills only five.
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t word = random();
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = static_cast<char>(word >> (8 * k));
    }
    return bytes;
}

std::optional<ReadRequest> parse_read(std::string_view body)
{
    wire::PacketReader reader(body);
    std::string_view handle;
    ReadRequest read;
    if (!reader.string(handle) || !reader.u64(read.offset) || !reader.u32(read.length))
        return std::nullopt;
    // Copied, so the result does not hang on the packet's buffer.
    read.handle = std::string(handle);
    return read;
}

std::optional<WriteRequest> parse_write(std::string_view body)
{
    wire::PacketReader reader(body);
    std::string_view handle;
    std::string_view data;
    WriteRequest write;
    if (!reader.string(handle) || !reader.u64(write.offset) || !reader.string(data))
        return std::nullopt;
    write.handle = std::string(handle);
    write.data = std::string(data);
    return write;
}

std::vector<std::string> logged_requests(const std::string& log, std::string_view kind)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    const std::string marker = ": " + std::string(kind);
    while (std::getline(in, line)) {
        // A carriage return left in place would make a request without arguments fail the
        // end-of-line check below.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t request = line.find(": request ");
        // The search starts behind ": request " (10 characters), at the request's number, so an
        // earlier match in the line's prefix does not count.
        const std::size_t at = request == std::string::npos ? request : line.find(marker, request + 10);
        if (at == std::string::npos)
            continue;
        // Requests without arguments end the line ("request 7: mkdir").
        const std::size_t after = at + marker.size();
        // The kind must end here, so "open" does not pick up "opendir".
        if (after == line.size() || line[after] == ' ')
            lines.push_back(line);
    }
    return lines;
}

std::vector<LoggedRange> logged_ranges(const std::string& log, std::string_view kind)
{
    static const std::regex fields(R"( off ([0-9]+) len ([0-9]+))");
    std::vector<LoggedRange> ranges;
    for (const std::string& line : logged_requests(log, kind)) {
        std::smatch m;
        // A line without both fields is dropped, so there can be fewer ranges than requests; " off
        // 32768 len 4096" gives {32768, 4096}.
        if (std::regex_search(line, m, fields))
            ranges.push_back({std::stoull(m[1].str()), std::stoull(m[2].str())});
    }
    return ranges;
}

} // namespace quorvex::sftp::peers
