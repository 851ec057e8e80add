// The upload write pipeline against OpenSSH's sftp-server over pipes (with
// its request log) and against a scripted server that fails or holds back
// writes, backed by a real file.

#include "sftp/upload.h"

#include "core/runtime.h"
#include "core/unique_fd.h"
#include "sftp/client.h"
#include "sftp/journal.h"
#include "sftp/local_files.h"
#include "sftp/wire.h"
#include "sftp_test_support.h"
#include "support/temp_dir.h"
#include "support/text_count.h"
#include "transfer_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::count_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

const ClientOptions kPatient{.reply_timeout = 5s, .start_budget = 5s};

std::string text_of(const SftpResult<void>& r)
{
    return r ? std::string("ok") : r.error().own_text();
}

struct Upload {
    fs::path source;
    std::string temporary;
    std::optional<SourceMetadata> metadata; // of the source; read from it when absent and `read_metadata`
    bool read_metadata = true;
    std::optional<FileMetadata> original;
    std::optional<std::uint64_t> resume_margin; // of the record
};

ResumeRecord record_for(const Upload& u)
{
    ResumeRecord record;
    record.source = u.source;
    record.target = u.temporary.substr(0, u.temporary.size() - std::string(".filepart").size());
    record.temporary = u.temporary;
    record.original = u.original;
    record.source_metadata = u.metadata;
    record.resume_margin = u.resume_margin;
    if (!record.source_metadata && u.read_metadata) {
        struct stat st {};
        ::stat(u.source.c_str(), &st);
        record.source_metadata =
            SourceMetadata{static_cast<std::uint64_t>(st.st_size),
                           NanosecondsU128(st.st_mtim.tv_sec) * 1'000'000'000u + st.st_mtim.tv_nsec};
    }
    return record;
}

struct UploadRun {
    SftpResult<void> result;
    TransferSnapshot progress;
};

template <typename OpenClient>
UploadRun run_upload(OpenClient open_client, const Upload& u, const std::function<void(ControlHarness&)>& during = {})
{
    ControlHarness harness;
    UploadJob job;
    job.files = std::make_shared<LocalFiles>();
    const UploadEntry entry{u.source, "/unused", std::nullopt, {}};
    const ResumeRecord record = record_for(u);
    UploadRun out{SftpResult<void>{}, {}};
    block_on([&]() -> Task<void> {
        auto executor = co_await asio::this_coro::executor;
        auto client = co_await open_client(executor);
        QV_CO_ASSERT(client, client.error().own_text());
        if (during) {
            auto later = [&]() -> Task<void> {
                co_await sleep_for(100ms);
                during(harness);
            };
            asio::co_spawn(executor, later(), asio::detached);
        }
        out.result = co_await upload::upload_file_data(job, **client, entry, record, harness.control);
    }());
    out.progress = job.progress.shown;
    return out;
}

class UploadToSftpServer : public testing::Test
{
protected:
    // Against a server that announces no limits (blocks of 32 KiB), unless `server_limits`.
    UploadRun upload(const Upload& u, bool server_limits = false)
    {
        std::optional<SftpServerProcess> server;
        if (server_limits)
            server.emplace(dir / "sftp.log");
        else
            server.emplace(SftpServerProcess::WithoutLimits{}, dir / "sftp.log");
        return run_upload(
            [&](const asio::any_io_executor& e) { return SftpClient::open(server->stream(e), "k", kPatient); }, u);
    }
    std::vector<std::string> logged(std::string_view kind) const
    {
        return logged_requests(read_file(dir / "sftp.log"), kind);
    }
    // "off len" of each logged write.
    std::vector<std::string> writes() const
    {
        std::vector<std::string> out;
        for (const std::string& line : logged("write")) {
            const std::size_t off = line.find(" off ");
            const std::size_t len = line.find(" len ");
            out.push_back(line.substr(off + 5, len - off - 5) + " " + line.substr(len + 5));
        }
        return out;
    }
    std::string log() const { return read_file(dir / "sftp.log"); }

    TempDir dir{"qv-upload-data"};
};

TEST_F(UploadToSftpServer, AFreshFileIsWrittenInBlocksIntoAPrivateTemporaryThenGetsTheLocalMode)
{
    const std::string content = random_bytes(100'000);
    write_file(dir / "source", content);
    ASSERT_EQ(::chmod((dir / "source").c_str(), 0750), 0);
    const std::string temporary = (dir / "target.filepart").native();
    const UploadRun run = upload({dir / "source", temporary});
    EXPECT_EQ(text_of(run.result), "ok");
    EXPECT_TRUE(read_file(temporary) == content);
    EXPECT_THAT(log(), HasSubstr("open \"" + temporary + "\" flags WRITE,CREATE,EXCL mode 0600"));
    EXPECT_THAT(writes(), ElementsAre("0 32768", "32768 32768", "65536 32768", "98304 1696"));
    EXPECT_THAT(log(), HasSubstr("set \"" + temporary + "\" mode 0750"));
    EXPECT_THAT(log(), HasSubstr("set \"" + temporary + "\" modtime"));
    EXPECT_THAT(log(), HasSubstr("fsync \"" + temporary + "\""));
    EXPECT_THAT(log(), HasSubstr("close \"" + temporary + "\" bytes read 0 written 100000"));
    EXPECT_EQ(run.progress.state, TransferState::Running);
    EXPECT_EQ(run.progress.current_file_bytes_done, 100'000u);
}

// A crash can tear only data: an empty temporary is complete without the
// server's flush, any byte in it needs one before the publish.
struct FlushCase {
    const char* name;
    std::size_t size;
    bool flushed;
};

class UploadFlushBySize : public UploadToSftpServer, public testing::WithParamInterface<FlushCase>
{
};

TEST_P(UploadFlushBySize, TheServerFlushesATemporaryThatHoldsData)
{
    const std::string content = random_bytes(GetParam().size);
    write_file(dir / "source", content);
    const std::string temporary = (dir / "target.filepart").native();
    const UploadRun run = upload({dir / "source", temporary});
    EXPECT_EQ(text_of(run.result), "ok");
    EXPECT_TRUE(read_file(temporary) == content);
    EXPECT_THAT(log(), HasSubstr("close \"" + temporary + "\""));
    EXPECT_EQ(log().find("fsync \"" + temporary + "\"") != std::string::npos, GetParam().flushed);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UploadFlushBySize,
                         testing::Values(FlushCase{"Empty", 0, false}, FlushCase{"OneByte", 1, true},
                                         FlushCase{"SeveralBlocks", 70'000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadToSftpServer, AServerThatAnnouncesItsLimitsGetsWritesOfItsWriteLength)
{
    const std::string content = random_bytes(600'000);
    write_file(dir / "source", content);
    const std::string temporary = (dir / "target.filepart").native();
    const UploadRun run = upload({dir / "source", temporary}, true);
    EXPECT_EQ(text_of(run.result), "ok");
    EXPECT_TRUE(read_file(temporary) == content);
    EXPECT_THAT(writes(), ElementsAre("0 261120", "261120 261120", "522240 77760"));
}

TEST_F(UploadToSftpServer, AReplacedTargetKeepsItsModeAndFarTimesAreLeftOut)
{
    write_file(dir / "source", "abc");
    const std::string temporary = (dir / "target.filepart").native();
    Upload u{dir / "source", temporary};
    u.metadata = SourceMetadata{3, 0};
    u.metadata->modified_ns = (NanosecondsU128{1} << 32) * 1'000'000'000u;
    u.original = FileMetadata{FileKind::File, 10, 5, 0100640};
    EXPECT_EQ(text_of(upload(u).result), "ok");
    EXPECT_THAT(log(), HasSubstr("set \"" + temporary + "\" mode 0640"));
    EXPECT_THAT(log(), testing::Not(HasSubstr("modtime")));
}

struct ResumeCase {
    const char* name;
    std::size_t source;
    std::size_t temporary;
    std::uint64_t first_write; // where sending starts again
    std::optional<std::uint64_t> resume_margin = std::nullopt; // of the record
};

const ResumeCase kResumeCases[] = {
    // Below the margin everything is sent again.
    {"small_temporary", 100'000, 40'000, 0},
    {"complete_small_temporary", 100'000, 100'000, 0},
    // 3 MiB - 2 MiB, a whole block.
    {"large_temporary", 4 << 20, 3 << 20, 1 << 20},
    // (3 MiB + 1000 - 2 MiB) rounded down to a block.
    {"rounded_down_to_a_block", 4 << 20, (3 << 20) + 1000, 1 << 20},
    {"complete_large_temporary", 4 << 20, 4 << 20, 2 << 20},
    // A record whose upload grew its window past the fixed margin: its own
    // margin below the end, rounded down to a block.
    {"margin_of_the_record", 24 << 20, 20 << 20, (20 << 20) - (17 << 20), 17 << 20},
    {"record_margin_rounded_down", 24 << 20, 20 << 20, (20 << 20) - (16 << 20) - 32768, (16 << 20) + 1},
    // A smaller margin in a record never goes below the fixed one.
    {"record_margin_below_the_fixed_one", 4 << 20, 3 << 20, 1 << 20, 4096},
};

class UploadResume : public UploadToSftpServer, public testing::WithParamInterface<ResumeCase> {};

TEST_P(UploadResume, ContinuesTheMarginBelowTheEndOfTheTemporary)
{
    const ResumeCase& c = GetParam();
    const std::string content = random_bytes(c.source);
    write_file(dir / "source", content);
    const std::string temporary = (dir / "t.filepart").native();
    std::string partial = content.substr(0, c.temporary);
    // Bytes in the margin are not trusted: they are sent again.
    if (c.temporary > c.first_write)
        std::fill(partial.begin() + static_cast<std::ptrdiff_t>(c.first_write), partial.end(), 'x');
    write_file(temporary, partial);
    Upload u{dir / "source", temporary};
    u.resume_margin = c.resume_margin;
    const UploadRun run = upload(u);
    EXPECT_EQ(text_of(run.result), "ok");
    EXPECT_TRUE(read_file(temporary) == content);
    EXPECT_THAT(log(), HasSubstr("open \"" + temporary + "\" flags WRITE mode"));
    const auto sent = writes();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), std::to_string(c.first_write) + " 32768");
    EXPECT_EQ(run.progress.current_file_bytes_done, c.source);
}

INSTANTIATE_TEST_SUITE_P(All, UploadResume, testing::ValuesIn(kResumeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UploadToSftpServer, ATemporaryThatCannotBeContinuedIsAResumeConflictAndNothingIsOpened)
{
    write_file(dir / "source", "abc");
    fs::create_directory(dir / "dir.filepart");
    write_file(dir / "long.filepart", "abcdef");
    for (const auto& [temporary, want] : {std::pair{dir / "dir.filepart", "远端临时文件类型已变化"},
                                          std::pair{dir / "long.filepart", "远端续传偏移大于本地文件"}}) {
        const UploadRun run = upload({dir / "source", temporary.native()});
        ASSERT_FALSE(run.result);
        EXPECT_TRUE(is_resume_conflict(run.result.error()));
        EXPECT_EQ(run.result.error().own_text(), want);
    }
    EXPECT_TRUE(logged("open").empty());
    EXPECT_EQ(read_file(dir / "long.filepart"), "abcdef");

    // The log holds the runs above too: only this run's requests count.
    const std::size_t looked_before = logged("lstat").size();
    const UploadRun missing = upload({dir / "source", (dir / "x.filepart").native(), std::nullopt, false});
    EXPECT_EQ(text_of(missing.result), "续传记录中缺少来源文件信息");
    EXPECT_EQ(logged("lstat").size(), looked_before);
}

TEST_F(UploadToSftpServer, ASourceThatShrankIsAnEarlyEofAndTheTemporaryIsStillClosed)
{
    write_file(dir / "source", random_bytes(10'000));
    const std::string temporary = (dir / "t.filepart").native();
    Upload u{dir / "source", temporary};
    u.metadata = SourceMetadata{200'000, 0};
    EXPECT_EQ(text_of(upload(u).result), "early eof");
    EXPECT_THAT(log(), HasSubstr("close \"" + temporary + "\""));
}

TEST_F(UploadToSftpServer, ASpecialFileOrALinkIsNeverRead)
{
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    write_file(dir / "real", "abc");
    fs::create_symlink(dir / "real", dir / "link");
    for (const char* name : {"fifo", "link"}) {
        Upload u{dir / name, (dir / (std::string(name) + ".filepart")).native()};
        u.metadata = SourceMetadata{3, 0};
        EXPECT_EQ(text_of(upload(u).result), "本地来源已不再是普通文件") << name;
    }
}

// ---------------------------------------------------------------- over SSH

// "written" of every handle's close in an sftp-server log: what each
// session's handle on the file carried.
std::vector<std::uint64_t> written_per_handle(const std::string& log)
{
    std::vector<std::uint64_t> out;
    const std::string key = " written ";
    for (std::size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + key.size()))
        out.push_back(std::stoull(log.substr(at + key.size())));
    return out;
}

// A large file on a long round trip spreads its writes over more sessions
// of the connection; their handles are closed before the file's own, and
// a server that refuses the extra channels gets everything on one.
TEST(UploadOverSsh, ALargeFileTakesExtraSessionsWhereTheServerAllowsThem)
{
    struct Case {
        const char* name;
        std::vector<std::string> sshd_lines;
        bool more_sessions;
    };
    const Case cases[] = {{"default sshd", {}, true}, {"one session per connection", {"MaxSessions 1"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("qv-upload-lanes");
        share_with_test_account(dir.path());
        const fs::path log = dir / "sftp.log";
        auto sshd = testing_support::SshdFixture::start(
            dir / "sshd", {.extra_lines = c.sshd_lines, .sftp_subsystem = logged_sftp_server(dir.path(), log)});
        ASSERT_TRUE(sshd) << sshd.error();
        const fs::path source = dir / "large";
        {
            std::string data(48u << 20, '\0');
            std::uint32_t x = 12345;
            for (char& ch : data) {
                x = x * 1103515245u + 12345u;
                ch = static_cast<char>(x >> 24);
            }
            write_file(source, data);
        }
        Upload u{source, (dir / "large.filepart").native()};
        ControlHarness harness;
        UploadJob job;
        job.files = std::make_shared<LocalFiles>();
        job.lanes_from_size = 1u << 20;
        job.lanes_from_round_trip = {}; // loopback stands in for a long link
        const UploadEntry entry{u.source, "/unused", std::nullopt, {}};
        const ResumeRecord record = record_for(u);
        SftpResult<void> result;
        block_on([&]() -> Task<void> {
            CancelToken cancel;
            auto handler = ssh::ClientHandler::create([](const ssh::PromptRequest&) { return false; }, std::move(cancel));
            auto client = co_await SftpClient::connect(trusting(**sshd, dir.path()), test_account(**sshd), handler,
                                                       kPatient);
            QV_CO_ASSERT(client, client.error().own_text());
            result = co_await upload::upload_file_data(job, **client, entry, record, harness.control);
        }());
        ASSERT_EQ(text_of(result), "ok");
        EXPECT_TRUE(read_file(u.temporary) == read_file(source)) << "the temporary holds the source";
        const std::vector<std::uint64_t> written = written_per_handle(read_file(log));
        std::uint64_t total = 0;
        for (std::uint64_t w : written)
            total += w;
        EXPECT_EQ(total, fs::file_size(source)) << "every handle was closed, and no block went twice";
        if (c.more_sessions) {
            EXPECT_GT(written.size(), 1u);
            EXPECT_GT(std::count_if(written.begin(), written.end(), [](std::uint64_t w) { return w > 0; }), 1);
        } else {
            EXPECT_EQ(written.size(), 1u);
        }
    }
}

// A lane whose handle comes only after the last write was acknowledged
// takes no writes, but its handle is closed before the data step ends: the
// publish that follows must not find the temporary open. (The server
// answers writes slowly until a lane has asked for its handle, and answers
// that 2 s late.)
TEST(UploadOverSsh, ALaneHandleThatComesLateIsClosedBeforeTheDataStepEnds)
{
    TempDir dir("qv-upload-late-lane");
    share_with_test_account(dir.path());
    const fs::path log = dir / "sftp.log";
    auto sshd = testing_support::SshdFixture::start(
        dir / "sshd", {.sftp_subsystem = slow_open(dir.path(), logged_sftp_server(dir.path(), log), 2.0)});
    ASSERT_TRUE(sshd) << sshd.error();
    const fs::path source = dir / "large";
    write_file(source, random_bytes(24u << 20, 3));
    Upload u{source, (dir / "large.filepart").native()};
    ControlHarness harness;
    UploadJob job;
    job.files = std::make_shared<LocalFiles>();
    job.lanes_from_size = 1u << 20;
    job.lanes_from_round_trip = {};
    const UploadEntry entry{u.source, "/unused", std::nullopt, {}};
    const ResumeRecord record = record_for(u);
    SftpResult<void> result;
    std::string log_at_end;
    block_on([&]() -> Task<void> {
        CancelToken cancel;
        auto handler = ssh::ClientHandler::create([](const ssh::PromptRequest&) { return false; }, std::move(cancel));
        auto client =
            co_await SftpClient::connect(trusting(**sshd, dir.path()), test_account(**sshd), handler, kPatient);
        QV_CO_ASSERT(client, client.error().own_text());
        result = co_await upload::upload_file_data(job, **client, entry, record, harness.control);
        log_at_end = read_file(log);
    }());
    ASSERT_EQ(text_of(result), "ok");
    EXPECT_TRUE(read_file(u.temporary) == read_file(source));
    const std::size_t opened = count_of(log_at_end, "open \"" + u.temporary + "\"");
    EXPECT_GT(opened, 1u) << "no lane asked for a handle";
    EXPECT_EQ(count_of(log_at_end, "close \"" + u.temporary + "\""), opened) << "a handle was still open";
}

// ---------------------------------------------------------------- scripted server

// A server that keeps one remote file in a real local file and answers
// LSTAT, OPEN, WRITE, FSETSTAT and CLOSE; `on_write` decides about each write.
// Behind a link (`Answers::Held`) every other answer is held as well, as a
// link with a round trip holds it, until the writes held with it go.
class FileBackedServer
{
public:
    enum class Verdict { Write, Fail, Hold };
    enum class Answers { AtOnce, Held };
    using OnWrite = std::function<Verdict(const WriteRequest&)>;

    FileBackedServer(fs::path file, OnWrite on_write, Answers others = Answers::AtOnce)
        : m_file(std::move(file)), m_on_write(std::move(on_write)), m_others(others),
          m_server([this](ScriptedServer& s, const ReceivedPacket& p) { answer(s, p); })
    {
    }

    ScriptedServer& server() { return m_server; }
    // Answers the held writes (writing them).
    void release() { release_arrived_by(std::chrono::steady_clock::time_point::max()); }
    // Answers, in order, the held writes that arrived by `cutoff`.
    void release_arrived_by(std::chrono::steady_clock::time_point cutoff)
    {
        std::vector<Held> due;
        {
            std::lock_guard lock(m_mutex);
            auto first_later =
                std::find_if(m_held.begin(), m_held.end(), [cutoff](const Held& h) { return h.arrived > cutoff; });
            due.assign(std::make_move_iterator(m_held.begin()), std::make_move_iterator(first_later));
            m_held.erase(m_held.begin(), first_later);
        }
        for (Held& held : due) {
            if (held.write)
                store(*held.write);
            m_server.send(held.write ? status_packet(held.id, 0, "") : held.answer);
        }
    }
    std::vector<std::uint64_t> write_offsets() const
    {
        std::lock_guard lock(m_mutex);
        return m_offsets;
    }

private:
    // Through one descriptor kept open: fast enough that a paced server's
    // rate is set by its pace, not by its writes.
    void store(const WriteRequest& write)
    {
        std::lock_guard lock(m_store_mutex);
        if (!m_fd)
            m_fd = UniqueFd(::open(m_file.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(m_fd);
        ASSERT_EQ(::pwrite(m_fd.get(), write.data.data(), write.data.size(), static_cast<off_t>(write.offset)),
                  static_cast<ssize_t>(write.data.size()));
    }

    // Sends `packet` now, or holds it behind the link.
    void reply(ScriptedServer& s, std::uint32_t id, std::string packet)
    {
        if (m_others == Answers::AtOnce) {
            s.send(std::move(packet));
            return;
        }
        std::lock_guard lock(m_mutex);
        m_held.push_back({id, std::nullopt, std::move(packet), std::chrono::steady_clock::now()});
    }

    void answer(ScriptedServer& s, const ReceivedPacket& p)
    {
        switch (p.type) {
        case wire::kInit:
            s.send(version_packet(3, {}));
            return;
        case wire::kLstat: {
            std::error_code error;
            const auto size = fs::file_size(m_file, error);
            reply(s, p.id, error ? status_packet(p.id, 2, "no such file") : attrs_packet(p.id, 0100600, size));
            return;
        }
        case wire::kOpen:
            if (!fs::exists(m_file))
                write_file(m_file, "");
            reply(s, p.id, handle_packet(p.id, "H"));
            return;
        case wire::kWrite: {
            auto write = parse_write(p.body);
            {
                std::lock_guard lock(m_mutex);
                m_offsets.push_back(write->offset);
            }
            switch (m_on_write(*write)) {
            case Verdict::Write:
                store(*write);
                s.send(status_packet(p.id, 0, ""));
                return;
            case Verdict::Fail:
                s.send(status_packet(p.id, 4, "disk hiccup"));
                return;
            case Verdict::Hold: {
                std::lock_guard lock(m_mutex);
                m_held.push_back({p.id, *write, {}, std::chrono::steady_clock::now()});
                return;
            }
            }
            return;
        }
        default:
            reply(s, p.id, status_packet(p.id, 0, ""));
            return;
        }
    }

    fs::path m_file;
    OnWrite m_on_write;
    Answers m_others;
    std::mutex m_store_mutex;
    UniqueFd m_fd;
    mutable std::mutex m_mutex;
    std::vector<std::uint64_t> m_offsets;
    struct Held {
        std::uint32_t id;
        std::optional<WriteRequest> write; // else `answer` is sent as it is
        std::string answer;
        std::chrono::steady_clock::time_point arrived;
    };
    std::vector<Held> m_held; // in the order they arrived
    ScriptedServer m_server;
};

TEST(UploadToScriptedServer, AFailedWriteBelowLaterOnesIsSentAgainOnTheNextAttempt)
{
    TempDir dir("qv-upload-hole");
    const std::string content = random_bytes(8 << 20);
    write_file(dir / "source", content);
    const fs::path remote = dir / "remote.filepart";
    const std::uint64_t failing = 5 << 20;
    std::atomic<bool> fail_once{true};
    FileBackedServer first(remote, [&](const WriteRequest& w) {
        if (w.offset == failing && fail_once.exchange(false))
            return FileBackedServer::Verdict::Fail;
        return FileBackedServer::Verdict::Write;
    });
    auto open = [](FileBackedServer& s) {
        return [&s](const asio::any_io_executor& e) { return SftpClient::open(s.server().stream(e), "k", kPatient); };
    };
    const UploadRun failed = run_upload(open(first), {dir / "source", remote.native()});
    EXPECT_EQ(text_of(failed.result), "Failure: disk hiccup");
    // Later writes were accepted: the temporary is longer than what is really in place.
    ASSERT_GT(fs::file_size(remote), failing);

    FileBackedServer second(remote, [](const WriteRequest&) { return FileBackedServer::Verdict::Write; });
    const UploadRun retried = run_upload(open(second), {dir / "source", remote.native()});
    EXPECT_EQ(text_of(retried.result), "ok");
    EXPECT_TRUE(read_file(remote) == content);
    const auto offsets = second.write_offsets();
    ASSERT_FALSE(offsets.empty());
    EXPECT_LE(offsets.front(), failing);
    // Re-sent: the rest, plus at most the margin.
    EXPECT_LE(content.size() - offsets.front(), content.size() - failing + kUploadResumeMargin);
}

// A server that refuses the first write of a resumed temporary may take
// writes only in order; the data goes on from the same offset on one lane.
// One that refuses it again while the temporary still holds its data has
// a reason of its own: that refusal stands, and the temporary is neither
// emptied nor written below the resume offset.
TEST(UploadToScriptedServer, ARefusedResumeThatKeepsTheTemporaryIsReportedAndLeavesItsData)
{
    TempDir dir("qv-upload-refused-resume");
    const std::string content = random_bytes(8 << 20, 5);
    write_file(dir / "source", content);
    const fs::path remote = dir / "remote.filepart";
    const std::string prefix = content.substr(0, 4 << 20);
    write_file(remote, prefix);
    FileBackedServer server(remote, [](const WriteRequest&) { return FileBackedServer::Verdict::Fail; });
    auto open = [&server](const asio::any_io_executor& e) {
        return SftpClient::open(server.server().stream(e), "k", kPatient);
    };
    const UploadRun refused = run_upload(open, {dir / "source", remote.native()});
    EXPECT_EQ(text_of(refused.result), "Failure: disk hiccup");
    EXPECT_TRUE(read_file(remote) == prefix) << "the temporary lost what it held";
    const std::uint64_t resume = upload::resume_offset(prefix.size(), kUploadResumeMargin);
    const auto offsets = server.write_offsets();
    ASSERT_FALSE(offsets.empty());
    EXPECT_EQ(*std::min_element(offsets.begin(), offsets.end()), resume) << "written below the resume offset";
    EXPECT_EQ(std::count(offsets.begin(), offsets.end(), resume), 2) << "not tried again once, on one lane";
}

// Answers each held request of `server` `round_trip` after it arrived, as a
// link with that round trip would: what the client has in flight sets the rate.
class Pacer
{
public:
    Pacer(FileBackedServer& server, std::chrono::milliseconds round_trip)
        : m_thread([&server, round_trip](std::stop_token stop) {
              // Each write is answered a round trip after it arrived, however
              // long the client took to send the others: a link, not a clock
              // tick, whose shortest round trip a slow machine cannot shrink.
              while (!stop.stop_requested()) {
                  std::this_thread::sleep_for(2ms);
                  server.release_arrived_by(std::chrono::steady_clock::now() - round_trip);
              }
          })
    {
    }

private:
    std::jthread m_thread;
};

TEST(UploadToScriptedServer, AWindowGrownPastTheMarginIsRecordedFirstAndAResumeStillSendsTheFailedWrite)
{
    TempDir dir("qv-upload-grown");
    const std::string content = random_bytes(32 << 20);
    write_file(dir / "source", content);
    const fs::path remote = dir / "remote.filepart";
    const fs::path journal_folder = dir / "journal";
    const std::uint64_t failing = 24 << 20;
    std::atomic<std::uint64_t> furthest{0};
    FileBackedServer first(remote, [&](const WriteRequest& w) {
        furthest = std::max<std::uint64_t>(furthest, w.offset + w.data.size());
        return w.offset == failing ? FileBackedServer::Verdict::Fail : FileBackedServer::Verdict::Hold;
    }, FileBackedServer::Answers::Held);
    ResumeRecord record = record_for({dir / "source", remote.native()});
    ASSERT_TRUE(journal::replace_record(journal_folder, record, journal::Flush::No));

    auto upload_once = [&](FileBackedServer& server, const ResumeRecord& from) {
        ControlHarness harness;
        UploadJob job;
        job.files = std::make_shared<LocalFiles>();
        job.journal_folder = journal_folder;
        const UploadEntry entry{dir / "source", "/unused", std::nullopt, {}};
        SftpResult<void> result;
        block_on([&]() -> Task<void> {
            auto client = co_await SftpClient::open(server.server().stream(co_await asio::this_coro::executor), "k",
                                                    kPatient);
            QV_CO_ASSERT(client, client.error().own_text());
            result = co_await upload::upload_file_data(job, **client, entry, from, harness.control);
        }());
        return result;
    };
    {
        // A round trip long enough that the link, not this machine's speed, sets the rate.
        Pacer pacer(first, 200ms);
        EXPECT_EQ(text_of(upload_once(first, record)), "Failure: disk hiccup");
    }
    first.release();
    // Writes went out past the failed one by more than the fixed margin (the
    // window had grown), and the record said so before they did.
    EXPECT_GT(furthest.load(), failing + kUploadResumeMargin);
    auto saved = journal::load_record(journal_folder, record.endpoint, record.source, record.target);
    ASSERT_TRUE(saved && *saved);
    ASSERT_TRUE((*saved)->resume_margin);
    EXPECT_GE(*(*saved)->resume_margin, kMaxTransferWindow);
    ASSERT_GT(fs::file_size(remote), failing + kUploadResumeMargin);

    FileBackedServer second(remote, [](const WriteRequest&) { return FileBackedServer::Verdict::Write; });
    EXPECT_EQ(text_of(upload_once(second, **saved)), "ok");
    EXPECT_TRUE(read_file(remote) == content);
    const auto offsets = second.write_offsets();
    ASSERT_FALSE(offsets.empty());
    EXPECT_LE(offsets.front(), failing);
}

TEST(UploadToScriptedServer, AnUnansweredWriteHoldsBackWritesBeyondTheWindowAndAStopStillCloses)
{
    TempDir dir("qv-upload-window");
    write_file(dir / "source", random_bytes(4 << 20));
    const fs::path remote = dir / "remote.filepart";
    FileBackedServer server(remote, [](const WriteRequest& w) {
        return w.offset == 0 ? FileBackedServer::Verdict::Hold : FileBackedServer::Verdict::Write;
    });
    const UploadRun run = run_upload(
        [&](const asio::any_io_executor& e) { return SftpClient::open(server.server().stream(e), "k", kPatient); },
        {dir / "source", remote.native()}, [](ControlHarness& h) { h.cancel(); });
    EXPECT_EQ(text_of(run.result), "传输已停止，进度已保留");
    for (std::uint64_t offset : server.write_offsets())
        EXPECT_LT(offset, kTransferWindow);
    int closes = 0;
    for (const auto& p : server.server().received())
        closes += p.type == wire::kClose;
    EXPECT_EQ(closes, 1);
    server.release();
}

TEST(UploadResumeOffset, IsTheMarginBelowTheEndInWholeBlocks)
{
    EXPECT_EQ(upload::resume_offset(0), 0u);
    EXPECT_EQ(upload::resume_offset(kUploadResumeMargin), 0u);
    EXPECT_EQ(upload::resume_offset(kUploadResumeMargin + 32767), 0u);
    EXPECT_EQ(upload::resume_offset(kUploadResumeMargin + 32768), 32768u);
    EXPECT_GE(kUploadResumeMargin, 64u * kTransferBlockSize);
}

} // namespace
} // namespace quorvex::sftp
