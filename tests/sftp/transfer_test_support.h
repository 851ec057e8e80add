#pragma once

// Helpers shared by the transfer tests: a transfer control whose cancel
// signal and answers the test holds, random file contents, and the parsing
// of READ and WRITE requests for scripted servers.

#include "core/runtime.h"
#include "sftp/control.h"
#include "sftp/messages.h"

#include <functional>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

namespace quorvex::sftp::peers {

// A TransferControl with the other ends kept: the events the transfer
// sent, the cancel signal, the answer sender.
struct ControlHarness {
    ControlHarness();

    TransferControl control;
    Receiver<SftpEvent> events;
    Sender<command::Answer> answers;

    void cancel() { control.cancel.set(true); }
    // Every event received so far (taken from the channel).
    std::vector<SftpEvent> take_events();
};

// Answers the transfer's questions beside it (spawn serve() on the same
// runtime): each with the next of `choices` (skip once they run out), and
// records the questions and every published state change.
struct Responder {
    std::vector<std::uint8_t> choices;
    bool apply_to_all = false;
    std::function<void(const event::Question&)> on_question;

    std::vector<event::Question> questions;
    std::vector<TransferState> states;
    std::optional<TransferSnapshot> last_snapshot;
    bool ended = false;

    Task<void> serve(ControlHarness& harness);
    // "title | message" of each question.
    std::vector<std::string> question_lines() const;
};

// Closes the transfer's event channel and waits until `responder` has seen
// every event.
Task<void> finish(ControlHarness& harness, Responder& responder);

// The process's file size limit, for as long as it lives; writes past it
// fail with EFBIG instead of a signal (a full disk, as far as a writer can
// tell).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_signal)(int) = nullptr;
    bool m_set = false;
};

// The file's SHA-256 as sha256sum prints it.
std::string sha256_of(const std::filesystem::path& path);

// Relative names of every file and link below `root` (none when it does
// not exist), sorted.
std::vector<std::string> files_below(const std::filesystem::path& root);

// `to` holds the files of `from`, byte for byte, and no others; names in
// `except` (relative, as files_below() gives them) are left out on both sides.
void expect_same_files(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::vector<std::string>& except = {});

// `size` bytes that differ at every offset (no block repeats another).
std::string random_bytes(std::size_t size, std::uint32_t seed = 1);

struct ReadRequest {
    std::string handle;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};
std::optional<ReadRequest> parse_read(std::string_view body);

struct WriteRequest {
    std::string handle;
    std::uint64_t offset = 0;
    std::string data;
};
std::optional<WriteRequest> parse_write(std::string_view body);

// Lines of an sftp-server DEBUG3 log that describe requests of `kind`
// ("read", "write", "open", ...), for example
// "debug1: request 6: read \"/tmp/x\" (handle 0) off 0 len 32768" or
// "debug3: request 7: mkdir".
std::vector<std::string> logged_requests(const std::string& log, std::string_view kind);
// Offset and length of each "read" or "write" request of such a log, in order.
struct LoggedRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
std::vector<LoggedRange> logged_ranges(const std::string& log, std::string_view kind);

} // namespace quorvex::sftp::peers
