#pragma once

// Peers for the SFTP client tests that need no SSH: OpenSSH's sftp-server
// speaking raw SFTP over two pipes (optionally logging every request), and
// a scripted server on a socket pair whose replies the test writes.

#include "host/connection_profile.h"
#include "sftp/byte_stream.h"
#include "ssh/connection.h"
#include "support/sshd_fixture.h"

#include <asio/any_io_executor.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// ASSERT_* for coroutines (which must co_return): records the failure and
// leaves the coroutine.
#define QV_CO_ASSERT(cond, ...)                                                                                    \
    do {                                                                                                           \
        if (!(cond)) {                                                                                             \
            ADD_FAILURE() << "failed: " #cond " " __VA_OPT__(<< __VA_ARGS__);                                      \
            co_return;                                                                                             \
        }                                                                                                          \
    } while (0)

namespace quorvex::sftp::peers {

// A ByteStream over descriptors it owns (one for reading, one for writing;
// the same for a socket).
std::shared_ptr<ByteStream> fd_stream(const asio::any_io_executor& executor, int read_fd, int write_fd);

// /usr/lib/openssh/sftp-server on pipes; with a log path it logs each
// request at DEBUG3 there. Killed and reaped on destruction.
class SftpServerProcess
{
public:
    explicit SftpServerProcess(std::optional<std::filesystem::path> log = std::nullopt);
    // The same behind a relay that leaves "posix-rename@openssh.com" out of
    // the server's VERSION reply, as servers without it answer.
    struct WithoutPosixRename {};
    SftpServerProcess(WithoutPosixRename, std::optional<std::filesystem::path> log = std::nullopt);
    // The same with "limits@openssh.com" left out of its VERSION reply (and
    // refused), as servers that announce no block sizes answer.
    struct WithoutLimits {};
    SftpServerProcess(WithoutLimits, std::optional<std::filesystem::path> log = std::nullopt);
    ~SftpServerProcess();
    SftpServerProcess(const SftpServerProcess&) = delete;
    SftpServerProcess& operator=(const SftpServerProcess&) = delete;

    // The client's end; callable once.
    std::shared_ptr<ByteStream> stream(const asio::any_io_executor& executor);
    pid_t pid() const { return m_pid; }

private:
    void spawn(std::vector<const char*> args, const std::optional<std::filesystem::path>& log);
    pid_t m_pid = -1;
    int m_to_server = -1;
    int m_from_server = -1;
};

// One packet as the scripted server received it.
struct ReceivedPacket {
    std::uint8_t type = 0;
    std::uint32_t id = 0;    // 0 for INIT
    std::string body;        // after type and id (after type for INIT)
};

// A server on a socket pair: its thread reads the client's packets and
// hands each to the script, which answers with send(); packets are also
// recorded. The script runs on the server's thread.
class ScriptedServer
{
public:
    using Script = std::function<void(ScriptedServer&, const ReceivedPacket&)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();

    std::shared_ptr<ByteStream> stream(const asio::any_io_executor& executor);
    // Raw bytes to the client.
    void send(std::string_view bytes);
    std::vector<ReceivedPacket> received() const;
    // Called (on the server's thread) for each STAT before the script, with the path.
    using StatHook = std::function<void(ScriptedServer&, const ReceivedPacket&, std::string_view path)>;
    void on_stat(StatHook hook);
    // Closes the server's end.
    void hang_up();

private:
    void run();
    Script m_script;
    StatHook m_stat_hook;
    std::mutex m_send_mutex;
    int m_server_fd = -1;
    int m_client_fd = -1;
    mutable std::mutex m_mutex;
    std::vector<ReceivedPacket> m_received;
    std::thread m_thread;
};

// Packet builders for scripts.
std::string version_packet(std::uint32_t version, const std::vector<std::pair<std::string, std::string>>& extensions);
std::string status_packet(std::uint32_t id, std::uint32_t code, std::string_view message);
std::string handle_packet(std::uint32_t id, std::string_view handle);
std::string data_packet(std::uint32_t id, std::string_view data);
// The EXTENDED_REPLY to "limits@openssh.com".
std::string limits_packet(std::uint32_t id, std::uint64_t packet_length, std::uint64_t read_length,
                          std::uint64_t write_length, std::uint64_t open_handles);
// NAME with (file name, long name, permissions) entries.
struct FakeName {
    std::string filename;
    std::string longname;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> uid;
    std::optional<std::uint32_t> gid;
};
std::string name_packet(std::uint32_t id, const std::vector<FakeName>& names);
std::string attrs_packet(std::uint32_t id, std::optional<std::uint32_t> permissions, std::optional<std::uint64_t> size);
// A script answering INIT with VERSION 3 and every other request with the
// result of `answer` (empty: no answer).
ScriptedServer::Script version3_then(std::function<std::string(const ReceivedPacket&)> answer);

// sshd on loopback whose sftp subsystem is `subsystem` (a command line).
std::unique_ptr<testing_support::SshdFixture> start_sshd(const std::filesystem::path& dir,
                                                         std::string subsystem = "internal-sftp");
// A subsystem command that runs OpenSSH's sftp-server logging every request
// to `log`, with `options` added to its command line ("-P posix-rename"
// leaves that extension out of its VERSION reply).
std::string logged_sftp_server(const std::filesystem::path& dir, const std::filesystem::path& log,
                               std::string_view options = {});
// A subsystem command that runs `server` (a command line such as
// logged_sftp_server's) behind a relay that fails one WRITE mid-stream: the
// first at or past `offset` is answered with a failure status and `message`
// (no quotes in it) once the client has sent a WRITE `later` bytes further
// on, which the server takes, as it takes every other packet.
std::string failing_one_write(const std::filesystem::path& dir, std::string_view server, std::uint64_t offset,
                              std::uint64_t later, std::string_view message);
// A subsystem command that runs `server` behind a relay that answers an
// OPEN without CREAT (a file that must exist) `seconds` late, and WRITEs
// slowly until any session of the connection has asked for such an OPEN.
std::string slow_open(const std::filesystem::path& dir, std::string_view server, double seconds);
// A subsystem command that runs `server` behind a relay that stops
// answering once `bytes` of file data have passed in a session while the
// file `stall_switch` exists (the SSH connection goes on answering); each
// session's first READ and WRITE offsets go to `log` ("READ 1048576").
std::string stalling_after(const std::filesystem::path& dir, std::string_view server, std::uint64_t bytes,
                           const std::filesystem::path& stall_switch, const std::filesystem::path& log);
// A subsystem command that runs `server` behind a relay that sends each
// answer to a READ `seconds` after the one before.
std::string slow_reads(const std::filesystem::path& dir, std::string_view server, double seconds);
// The command line of a TCP relay to `target` on 127.0.0.1 whose first
// connection goes silent for good once `bytes` have come from the server;
// it prints its port, then "silent" at that moment.
std::vector<std::string> quiet_link(std::uint16_t target, std::uint64_t bytes);
// A subsystem command that runs peers/fake_sftp_server.py with `arguments`
// ("tree a b": every folder holds folders a and b, without end; "stall";
// "wrong-id"): a server that misbehaves behind a real sshd.
std::string fake_sftp_server(const std::filesystem::path& dir, std::string_view arguments);
// The scratch account (its /bin/sh starts at once, so subsystem commands do
// too; home /tmp), logging in with the fixture's key, and a set-up that
// trusts sshd's host key.
host::ConnectionProfile test_account(const testing_support::SshdFixture& sshd);
// Lets the scratch account read and write a test folder.
void share_with_test_account(const std::filesystem::path& dir);
ssh::SshEnvironment trusting(const testing_support::SshdFixture& sshd, const std::filesystem::path& dir);
// Kills sshd's per-connection processes (its children), as a dropped
// connection would end them; the listener stays.
void kill_sessions(const testing_support::SshdFixture& sshd);

// Hands `root` and everything below it (links themselves, never their
// targets) to the scratch account, which the worker logs in as.
void give_to_test_account(const std::filesystem::path& root);
// The permission bits of `path` itself, as `stat -c %a` on the server prints them.
std::uint32_t mode_of(const std::filesystem::path& path);
// The path requests of an sftp-server DEBUG3 log in order, as
// "lstat <path>", "opendir <path>", "remove <path>", "rmdir <path>",
// "rename <old path>", "mkdir <path>", "open <path>", "setstat <path>".
std::vector<std::string> logged_path_requests(const std::string& log);

} // namespace quorvex::sftp::peers
