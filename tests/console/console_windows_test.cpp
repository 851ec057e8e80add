// quorvex-cli.exe against a server of the Windows build over a real named
// pipe: the server is the protocol's own code with a scripted back end,
// in this process; the console program runs as a child process, with
// non-ASCII arguments and absolute remote paths on its command line.

#include "cli/connection.h"
#include "cli/protocol.h"
#include "cli/reply.h"
#include "core/path_text.h"
#include "main/data_dir.h"
#include "platform/local_socket.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <variant>

#include <windows.h>

namespace quorvex {
namespace {

using cli::protocol::Reply;
using cli::protocol::Request;
using testing::HasSubstr;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// Dereferences the conversion result unchecked, so the argument must be valid UTF-8. The tests
// pass string literals written as UTF-8 bytes.
std::wstring wide(std::string_view utf8)
{
    return path_from_utf8(utf8)->wstring();
}

// What one child run left behind. If the child could not be started, run_cli records the test
// failure itself and returns this with status 0 and empty texts, so a status of 0 alone does not
// prove a run.
struct Finished {
    DWORD status = 0;
    std::string out;
    std::string err;
};

// Quotes one argument by the rules CommandLineToArgvW reads back.
std::wstring quoted(const std::wstring& argument)
{
    // Backslashes are held back and counted, because their meaning depends on what follows: they
    // are literal unless the run ends at a quotation mark.
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quotation mark the run is doubled and one more backslash escapes the mark;
        // before other characters it is written as it was. The argument a\"b has a run of 1 before
        // the mark, so 1 * 2 + 1 = 3 backslashes come out, then the mark.
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text.push_back(c);
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

// Reads one pipe to its end on a thread of its own, so that a full other
// pipe cannot stall the child.
class Drain
{
public:
    explicit Drain(HANDLE read) : m_thread([this, read] {
        char buffer[4096];
        DWORD got = 0;
        // ReadFile fails once the last write handle of the pipe is closed and the buffered bytes
        // are read. The loop therefore ends only after run_cli has closed its own write handles
        // and the child's copies are gone too.
        while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0)
            m_text.append(buffer, got);
        ::CloseHandle(read);
    })
    {
    }
    // Waits for the end of the pipe, then hands the text over; the join also makes the reading
    // thread's appends visible here. Call it exactly once per object: a second join throws, and
    // destroying a thread that was not joined terminates the process.
    std::string take()
    {
        m_thread.join();
        return std::move(m_text);
    }

private:
    // Declared before the thread, so that it is constructed before the reading thread can append
    // to it.
    std::string m_text;
    std::thread m_thread;
};

// Runs quorvex-cli.exe with UTF-8 `arguments`, standard output and error
// going to pipes, in `directory`.
Finished run_cli(const std::vector<std::string>& arguments, const std::filesystem::path& directory)
{
    std::wstring command = quoted(std::filesystem::path(QUORVEX_CLI_PATH).wstring());
    for (const auto& argument : arguments)
        command += L" " + quoted(wide(argument));
    // Makes both ends of each pipe inheritable. The SetHandleInformation calls below take that
    // back for the read ends, so that of these four handles the child gets only the two write
    // ends.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    EXPECT_TRUE(::CreatePipe(&out_read, &out_write, &inherit, 0));
    EXPECT_TRUE(::CreatePipe(&err_read, &err_write, &inherit, 0));
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable buffer. With no
    // application name the first quoted argument names the program. The null environment passes on
    // this process's own, which is how QUORVEX_DATA_DIR reaches the child.
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                          directory.c_str(), &startup, &process);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    // Started only after this process has closed its write handles; with those still open the
    // readers would wait for ever for the end of the pipes.
    Drain out(out_read), err(err_read);
    Finished finished;
    if (!started) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        // Without a child neither pipe has a writer left, so both threads finish at once, but they
        // still have to be joined before the objects go.
        out.take();
        err.take();
        return finished;
    }
    ::WaitForSingleObject(process.hProcess, 60000);
    ::GetExitCodeProcess(process.hProcess, &finished.status);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    finished.out = out.take();
    finished.err = err.take();
    return finished;
}

// The windowed program's side, as far as the console program sees it: one
// request per connection, answered from a script.
class ScriptedServer
{
public:
    explicit ScriptedServer(const std::filesystem::path& data_dir)
    {
        // The pipe name is derived from the data directory, so the child finds this server only if
        // its QUORVEX_DATA_DIR names the same directory.
        auto path = platform::local_socket_path(app::pipe_name(data_dir), true);
        auto listener = platform::LocalListener::listen(*path);
        if (!listener) {
            ADD_FAILURE() << listener.error().error.message;
            return;
        }
        m_listener = std::move(*listener);
        // The listener is in place before the thread starts and before the constructor returns, so
        // a child started afterwards finds the pipe without any retry.
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        // Set before the waking connection is made: serve tests the flag right after accept, so
        // that connection is dropped and not read as a request.
        m_stop = true;
        // Wakes the accept with one last connection.
        (void)platform::connect_local_socket(m_listener.path());
        // No thread was started if listening failed in the constructor.
        if (m_thread.joinable())
            m_thread.join();
    }

    // Returns a copy taken under the lock, since the serving thread may still be appending.
    std::vector<Request> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        while (!m_stop) {
            auto stream = m_listener.accept(std::chrono::milliseconds(-1));
            if (!stream || !stream->is_open() || m_stop)
                continue;
            cli::Connection connection(std::move(*stream));
            answer(connection);
        }
    }

    void answer(cli::Connection& connection)
    {
        cli::protocol::BufferedReader reader(connection);
        auto frame = cli::protocol::read_frame(reader);
        // A failed read and a connection that closes without a frame are both dropped, with no
        // reply and no recorded request.
        if (!frame || !*frame)
            return;
        auto envelope = cli::protocol::decode_envelope((**frame).payload);
        if (!envelope) {
            (void)cli::protocol::write_reply(connection,
                                             cli::protocol::error_reply(cli::protocol::ErrorCode::BadRequest,
                                                                        envelope.error().message));
            return;
        }
        {
            // Recorded before any reply is written, so a child that has ended after its reply has
            // its request in the list already. The inner block releases the lock before the writes
            // to the pipe.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(envelope->request);
        }
        // Exec sends text on streams 0 and 1 and then exit code 3, which the test expects back as
        // standard output, standard error and the child's status. Upload sends a progress reply
        // before the final one, so the client has to read past it.
        const auto& request = envelope->request.value;
        if (std::holds_alternative<Request::List>(request)) {
            cli::protocol::HostInfo host{"Xq7Lm2Pw9Rt4Vb8N", "\xE7\x94\x9F\xE4\xBA\xA7-web", "\xE7\xBB\x84", "deploy",
                                         "10.0.0.5", 2222, "ubuntu"}; // 生产-web in group 组
            (void)cli::protocol::write_reply(connection, Reply{Reply::Hosts{{host}}});
        } else if (const auto* exec = std::get_if<Request::Exec>(&request)) {
            (void)cli::protocol::write_stream_frame(connection, 0, "ran " + exec->command + "\n");
            (void)cli::protocol::write_stream_frame(connection, 1, "note\n");
            (void)cli::protocol::write_reply(connection, Reply{Reply::Exit{3}});
        } else if (std::holds_alternative<Request::Upload>(request)) {
            (void)cli::protocol::write_reply(connection, Reply{Reply::Progress{{1, 2, 10, 20}}});
            (void)cli::protocol::write_reply(connection, Reply{Reply::TransferDone{{2, 20, 0, 0, {}}}});
        } else {
            (void)cli::protocol::write_reply(connection, Reply{Reply::Activated{}});
        }
    }

    platform::LocalListener m_listener;
    // Assigned in the constructor's body, when the members declared below are already built, and
    // joined in the destructor before any of them is destroyed.
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Request> m_requests;
};

TEST(ConsoleOverNamedPipe, ListsHostsWithNonAsciiNames)
{
    TempDir data("qv-cli-data");
    ScopedEnv env("QUORVEX_DATA_DIR", path_to_utf8(data.path()));
    ScriptedServer server(data.path());
    Finished run = run_cli({"list", "--json"}, data.path());
    EXPECT_EQ(run.status, 0u) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\"name\": \"\xE7\x94\x9F\xE4\xBA\xA7-web\""));
    EXPECT_THAT(run.out, HasSubstr("\"port\": 2222"));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Request::List>(server.requests()[0].value));
}

TEST(ConsoleOverNamedPipe, ExecWithAnAbsoluteRemoteCommandStreamsOutputAndEndsWithItsCode)
{
    TempDir data("qv-cli-data");
    ScopedEnv env("QUORVEX_DATA_DIR", path_to_utf8(data.path()));
    ScriptedServer server(data.path());
    // "/usr/bin/uptime" is the command, not a Windows-style option.
    Finished run = run_cli({"exec", "Xq7Lm2Pw9Rt4Vb8N", "/usr/bin/uptime \xE2\x86\x92 \xE6\x97\xA5\xE5\xBF\x97"}, data.path());
    EXPECT_EQ(run.status, 3u) << run.err;
    // The echoed command has gone from UTF-8 to the UTF-16 command line, through the child and the
    // pipe, and back out through its standard output, so a lossy conversion on the way would show
    // here.
    EXPECT_EQ(run.out, "ran /usr/bin/uptime \xE2\x86\x92 \xE6\x97\xA5\xE5\xBF\x97\n");
    EXPECT_EQ(run.err, "note\n");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(std::get<Request::Exec>(server.requests()[0].value).command,
              "/usr/bin/uptime \xE2\x86\x92 \xE6\x97\xA5\xE5\xBF\x97"); // → 日志
}

TEST(ConsoleOverNamedPipe, UploadSendsTheAbsoluteLocalPathAndTheRemotePathAsTyped)
{
    TempDir data("qv-cli-data");
    ScopedEnv env("QUORVEX_DATA_DIR", path_to_utf8(data.path()));
    ScriptedServer server(data.path());
    // .\生产.txt relative to the child's directory, to /srv/数据.
    Finished run = run_cli({"upload", "Xq7Lm2Pw9Rt4Vb8N", ".\\\xE7\x94\x9F\xE4\xBA\xA7.txt", "/srv/\xE6\x95\xB0\xE6\x8D\xAE"},
                           data.path());
    EXPECT_EQ(run.status, 0u) << run.err;
    // Kept in a local because requests() returns by value and the reference taken below points
    // into it.
    const std::vector<Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& upload = std::get<Request::Upload>(requests[0].value);
    EXPECT_EQ(upload.destination, "/srv/\xE6\x95\xB0\xE6\x8D\xAE");
    EXPECT_TRUE(upload.source.is_absolute());
    EXPECT_EQ(upload.source, data.path() / std::filesystem::path(L"\u751f\u4ea7.txt"));
    EXPECT_THAT(run.out, HasSubstr("\"files\": 2,"));
}

TEST(ConsoleOverNamedPipe, NoServerForTheDataDirectoryIsNotRunning)
{
    TempDir data("qv-cli-data");
    ScopedEnv env("QUORVEX_DATA_DIR", path_to_utf8(data.path()));
    Finished run = run_cli({"list"}, data.path());
    // No ScriptedServer is made here, so nothing listens on the pipe named after this fresh
    // directory. The status 255 keeps this case apart from the 0 and 3 seen in the tests above.
    EXPECT_EQ(run.status, 255u);
    EXPECT_THAT(run.err, HasSubstr("[not_running]"));
}

} // namespace
} // namespace quorvex
