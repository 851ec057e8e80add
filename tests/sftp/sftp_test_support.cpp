/*
 * Supplies the far ends that the SFTP client tests talk to: an sftp-server process on two pipes, a
 * scripted server on a socket pair, and an sshd whose subsystem may be a relay script. The process
 * and the scripted server each hand the client's descriptors to an FdStream, which owns them from
 * then on. The scripted server reads length-prefixed packets on its own thread, records them and
 * runs the hook and script there, with the packet builders making the replies. Subsystem commands
 * are shell scripts written into the test's folder, and a relay takes another such command as the
 * server it runs.
 */
#include "sftp_test_support.h"

#include "sftp/wire.h"
#include "ssh_fixtures.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program; spawn() passes it on so that the child inherits
// the test's environment.
extern char** environ;

namespace quorvex::sftp::peers {

namespace {

// Each asio descriptor closes its own number on destruction, so the two members must never hold
// the same one.
class FdStream final : public ByteStream
{
public:
    // A socket arrives as one number for both directions and is duplicated for writing; pipe ends
    // are already distinct and are taken as they are.
    FdStream(const asio::any_io_executor& executor, int read_fd, int write_fd)
        : m_read(executor, read_fd), m_write(executor, read_fd == write_fd ? ::dup(write_fd) : write_fd)
    {
    }

    // Returns whatever has arrived, at most 64 KiB, which may be part of a packet or several
    // packets. The end of the stream is an error and not an empty string.
    asio::awaitable<std::expected<std::string, std::string>> read() override
    {
        // close() only cancels the reading side and leaves it open, so without this check a later
        // read could wait again.
        if (m_closed)
            co_return std::unexpected(std::string("closed"));
        std::string buffer(64 * 1024, '\0');
        asio::error_code ec;
        const std::size_t n =
            co_await m_read.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return std::unexpected(ec == asio::error::eof ? std::string("end of stream") : ec.message());
        // Drops the unused rest of the buffer, whose zero bytes would otherwise pass as received
        // data.
        buffer.resize(n);
        co_return buffer;
    }

    asio::awaitable<std::expected<void, std::string>> write(std::string_view bytes) override
    {
        if (m_closed)
            co_return std::unexpected(std::string("closed"));
        asio::error_code ec;
        // Continues through partial writes until all bytes are out or an error occurs. The bytes
        // are not copied, so the caller keeps them alive until this completes.
        co_await asio::async_write(m_write, asio::buffer(bytes.data(), bytes.size()),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return std::unexpected(ec.message());
        co_return std::expected<void, std::string>{};
    }

    // Cancelling wakes a pending read or write, which then returns an error. The shutdown must
    // come before the close, as it needs the open handle, and for a socket it is what the peer
    // notices: the reading side still holds another descriptor of the same socket.
    void close() override
    {
        m_closed = true;
        asio::error_code ec;
        m_read.cancel(ec);
        m_write.cancel(ec);
        ::shutdown(m_write.native_handle(), SHUT_WR); // a socket: the peer sees the end (a pipe: no effect)
        m_write.close(ec); // a pipe: the peer sees the end of its input
    }

private:
    asio::posix::stream_descriptor m_read;
    asio::posix::stream_descriptor m_write;
    bool m_closed = false;
};

// Loops because a read may deliver less than asked: a 4-byte header can come as 1 byte and then 3.
// End of stream and any error both give false, possibly with part of the buffer filled; n = 0
// succeeds at once.
bool read_exact(int fd, char* out, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::read(fd, out, n);
        if (r <= 0)
            return false;
        out += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

} // namespace

std::shared_ptr<ByteStream> fd_stream(const asio::any_io_executor& executor, int read_fd, int write_fd)
{
    return std::make_shared<FdStream>(executor, read_fd, write_fd);
}

// ---------------------------------------------------------------- sftp-server

SftpServerProcess::SftpServerProcess(std::optional<std::filesystem::path> log)
{
    spawn({"/usr/lib/openssh/sftp-server"}, log);
}

SftpServerProcess::SftpServerProcess(WithoutPosixRename, std::optional<std::filesystem::path> log)
{
    // The logging options that spawn() appends end up on the script's command line here.
    spawn({"/usr/bin/python3", QUORVEX_SFTP_PEERS_DIR "/hide_posix_rename.py"}, log);
}

SftpServerProcess::SftpServerProcess(WithoutLimits, std::optional<std::filesystem::path> log)
{
    spawn({"/usr/lib/openssh/sftp-server", "-P", "limits"}, log);
}

// The child gets one pipe as stdin, the other as stdout, and the log file or /dev/null as stderr.
// After the start, this process closes its copies of the child's ends; holding on to the write end
// of from_server would keep the client from ever seeing the end of the stream.
void SftpServerProcess::spawn(std::vector<const char*> args, const std::optional<std::filesystem::path>& log)
{
    // Index 0 is the reading end and 1 the writing end. O_CLOEXEC keeps this process's ends out of
    // the child, while the copies made by dup2 stay open there.
    int to_server[2];
    int from_server[2];
    if (::pipe2(to_server, O_CLOEXEC) != 0 || ::pipe2(from_server, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
    const std::string log_path = log ? log->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log) {
        // -e sends the log to stderr, which was just pointed at the file.
        args.insert(args.end(), {"-e", "-l", "DEBUG3"});
    }
    // posix_spawn finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    const int rc = ::posix_spawn(&m_pid, args[0], &actions, nullptr, const_cast<char**>(args.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_server[0]);
    ::close(from_server[1]);
    // posix_spawn returns the error number itself. A child that starts and then exits early is not
    // noticed here.
    if (rc != 0)
        throw std::runtime_error("cannot start sftp-server");
    m_to_server = to_server[1];
    m_from_server = from_server[0];
}

// Closes only the ends that stream() has not handed out, then ends the child and waits for it, so
// no zombie remains.
SftpServerProcess::~SftpServerProcess()
{
    if (m_to_server >= 0)
        ::close(m_to_server);
    if (m_from_server >= 0)
        ::close(m_from_server);
    // The check matters: kill() with -1 would signal every process the test is allowed to signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::shared_ptr<ByteStream> SftpServerProcess::stream(const asio::any_io_executor& executor)
{
    auto stream = fd_stream(executor, m_from_server, m_to_server);
    // The stream owns both descriptors now; -1 keeps the destructor from closing numbers that may
    // have been reused.
    m_from_server = -1;
    m_to_server = -1;
    return stream;
}

// ---------------------------------------------------------------- scripted server

ScriptedServer::ScriptedServer(Script script) : m_script(std::move(script))
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::runtime_error("socketpair failed");
    m_server_fd = fds[0];
    m_client_fd = fds[1];
    // Started last, as run() uses the server's descriptor at once.
    m_thread = std::thread([this] { run(); });
}

// The order counts: hang_up() wakes a thread blocked in read, the join waits for it, and only then
// is a client end closed that no stream has taken. Without the shutdown, the join could wait
// forever.
ScriptedServer::~ScriptedServer()
{
    hang_up();
    if (m_thread.joinable())
        m_thread.join();
    if (m_client_fd >= 0)
        ::close(m_client_fd);
}

// Shuts the connection down in both directions but leaves closing the descriptor to run(). The
// mutex is the one run() holds while closing, so a number that is already closed is never shut
// down.
void ScriptedServer::hang_up()
{
    std::lock_guard lock(m_mutex);
    if (m_server_fd >= 0)
        ::shutdown(m_server_fd, SHUT_RDWR);
}

std::shared_ptr<ByteStream> ScriptedServer::stream(const asio::any_io_executor& executor)
{
    // Gives up ownership, so the destructor will not close the descriptor a second time.
    const int fd = std::exchange(m_client_fd, -1);
    return fd_stream(executor, fd, fd);
}

// Replaces an earlier hook. The server's thread copies the hook under the same lock for each
// packet, so a change takes effect from the next copy on.
void ScriptedServer::on_stat(StatHook hook)
{
    std::lock_guard lock(m_mutex);
    m_stat_hook = std::move(hook);
}

// The lock spans the whole loop, so replies sent by the script and by the test's own thread do not
// mix when a send is partial. MSG_NOSIGNAL turns a vanished client into an error instead of a
// SIGPIPE that would end the test process; the remaining bytes are then dropped.
void ScriptedServer::send(std::string_view bytes)
{
    std::lock_guard lock(m_send_mutex);
    while (!bytes.empty()) {
        const ssize_t n = ::send(m_server_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Returns a copy, as the server's thread may be appending meanwhile.
std::vector<ReceivedPacket> ScriptedServer::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

// Runs until the client's stream ends, a read fails or a packet has length zero. Packets are
// handled strictly one after another, so a script that blocks also holds back everything behind
// it.
void ScriptedServer::run()
{
    for (;;) {
        char header[4];
        if (!read_exact(m_server_fd, header, 4))
            break;
        // Big-endian, not counting the four length bytes: 00 00 00 09 announces 9 bytes, that is
        // type, 4 bytes of id and 4 of body. The casts to unsigned char keep bytes from 0x80 up
        // from being sign-extended.
        const std::uint32_t length = (std::uint32_t(static_cast<unsigned char>(header[0])) << 24) |
                                     (std::uint32_t(static_cast<unsigned char>(header[1])) << 16) |
                                     (std::uint32_t(static_cast<unsigned char>(header[2])) << 8) |
                                     std::uint32_t(static_cast<unsigned char>(header[3]));
        std::string packet(length, '\0');
        // A packet without even a type byte ends the loop, since packet[0] is read next.
        if (length == 0 || !read_exact(m_server_fd, packet.data(), length))
            break;
        ReceivedPacket received;
        received.type = static_cast<std::uint8_t>(packet[0]);
        // INIT carries its version where other packets have the id, and a packet under 5 bytes has
        // no room for one. Both keep id 0 and everything after the type as body.
        if (received.type == wire::kInit || packet.size() < 5) {
            received.body = packet.substr(1);
        } else {
            received.id = (std::uint32_t(static_cast<unsigned char>(packet[1])) << 24) |
                          (std::uint32_t(static_cast<unsigned char>(packet[2])) << 16) |
                          (std::uint32_t(static_cast<unsigned char>(packet[3])) << 8) |
                          std::uint32_t(static_cast<unsigned char>(packet[4]));
            received.body = packet.substr(5);
        }
        // Copied under the lock but called after its release: a hook or script may itself call
        // received(), on_stat() or hang_up(), which take the same mutex and would deadlock.
        StatHook hook;
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the script can answer, so a test that has seen a reply also finds
            // its request in received().
            m_received.push_back(received);
            hook = m_stat_hook;
        }
        // The body begins with the path's 4-byte length, which is cut off. A shorter body skips
        // the hook but still reaches the script.
        if (hook && received.type == wire::kStat && received.body.size() >= 4)
            hook(*this, received, std::string_view(received.body).substr(4));
        m_script(*this, received);
    }
    std::lock_guard lock(m_mutex);
    ::close(m_server_fd);
    // Makes a later hang_up() do nothing.
    m_server_fd = -1;
}

// ---------------------------------------------------------------- packets

std::string version_packet(std::uint32_t version, const std::vector<std::pair<std::string, std::string>>& extensions)
{
    wire::PacketWriter writer(wire::kVersion);
    writer.u32(version);
    // Extensions follow the version as plain name and data pairs, with no count before them.
    for (const auto& [name, data] : extensions)
        writer.string(name).string(data);
    return std::move(writer).finish();
}

std::string limits_packet(std::uint32_t id, std::uint64_t packet_length, std::uint64_t read_length,
                          std::uint64_t write_length, std::uint64_t open_handles)
{
    // The four numbers have no labels on the wire, so their order is their only meaning.
    return wire::PacketWriter(wire::kExtendedReply)
        .u32(id)
        .u64(packet_length)
        .u64(read_length)
        .u64(write_length)
        .u64(open_handles)
        .finish();
}

std::string status_packet(std::uint32_t id, std::uint32_t code, std::string_view message)
{
    // The empty string at the end is the language tag, which version 3 of the protocol expects
    // after the message.
    return wire::PacketWriter(wire::kStatus).u32(id).u32(code).string(message).string("").finish();
}

std::string handle_packet(std::uint32_t id, std::string_view handle)
{
    return wire::PacketWriter(wire::kHandle).u32(id).string(handle).finish();
}

std::string data_packet(std::uint32_t id, std::string_view data)
{
    return wire::PacketWriter(wire::kData).u32(id).string(data).finish();
}

std::string name_packet(std::uint32_t id, const std::vector<FakeName>& names)
{
    wire::PacketWriter writer(wire::kName);
    // The count comes before the entries and must match the number written by the loop.
    writer.u32(id).u32(static_cast<std::uint32_t>(names.size()));
    for (const auto& name : names) {
        wire::Attributes attributes;
        attributes.permissions = name.permissions;
        attributes.uid = name.uid;
        attributes.gid = name.gid;
        writer.string(name.filename).string(name.longname).attributes(attributes);
    }
    return std::move(writer).finish();
}

std::string attrs_packet(std::uint32_t id, std::optional<std::uint32_t> permissions, std::optional<std::uint64_t> size)
{
    // A value that is not given stays unset in the attributes instead of being sent as zero.
    wire::Attributes attributes;
    attributes.permissions = permissions;
    attributes.size = size;
    return wire::PacketWriter(wire::kAttrs).u32(id).attributes(attributes).finish();
}

ScriptedServer::Script version3_then(std::function<std::string(const ReceivedPacket&)> answer)
{
    // The answer function runs on the server's thread, so whatever it captures by reference has to
    // outlive the server and be guarded if the test touches it too.
    return [answer = std::move(answer)](ScriptedServer& server, const ReceivedPacket& packet) {
        if (packet.type == wire::kInit) {
            // No extensions are announced, so a client is told of neither posix-rename nor fsync.
            server.send(version_packet(3, {}));
            return;
        }
        std::string reply = answer(packet);
        // Staying silent leaves the request open, which lets a test run into the client's reply
        // limit.
        if (!reply.empty())
            server.send(reply);
    };
}

// ---------------------------------------------------------------- sshd

std::unique_ptr<testing_support::SshdFixture> start_sshd(const std::filesystem::path& dir, std::string subsystem)
{
    // A failed start becomes an exception, so callers can use the pointer without checking it.
    auto started = testing_support::SshdFixture::start(dir, {.sftp_subsystem = std::move(subsystem)});
    if (!started)
        throw std::runtime_error("sshd fixture failed: " + started.error());
    return std::move(*started);
}

namespace {

// A script, as sshd passes a subsystem's command line on without its quotes.
std::string subsystem_script(const std::filesystem::path& script, const std::string& command)
{
    // exec replaces the shell, so no extra process stands between sshd and the server. The command
    // is parsed by sh, which makes quoting the caller's task. Each caller uses a fixed script
    // name, so one folder holds one script of each kind.
    testing_support::write_file(script, "#!/bin/sh\nexec " + command + "\n");
    // Mode 0755: the scratch account does not own the file and needs to read as well as execute
    // it, because the interpreter opens the script itself.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    return script.string();
}

} // namespace

std::string logged_sftp_server(const std::filesystem::path& dir, const std::filesystem::path& log,
                               std::string_view options)
{
    // Appending lets several sessions write to one log without erasing each other's lines. The
    // single quotes allow spaces in the log's path, but not an apostrophe.
    return subsystem_script(dir / "sftp-logged.sh", "/usr/lib/openssh/sftp-server " + std::string(options) +
                                                        " -e -l DEBUG3 2>>'" + log.string() + "'");
}

std::string failing_one_write(const std::filesystem::path& dir, std::string_view server, std::uint64_t offset,
                              std::uint64_t later, std::string_view message)
{
    // The server goes last and unquoted, so the shell splits a command line into separate
    // arguments, while the quoted message stays one. -B keeps Python from writing bytecode files
    // next to the peer scripts.
    return subsystem_script(dir / "sftp-failing-write.sh",
                            "/usr/bin/python3 -B " QUORVEX_SFTP_PEERS_DIR "/fail_one_write.py " + std::to_string(offset) +
                                " " + std::to_string(later) + " '" + std::string(message) + "' " + std::string(server));
}

std::string slow_open(const std::filesystem::path& dir, std::string_view server, double seconds)
{
    // to_string gives six decimals, so 0.5 is passed as 0.500000. The lane-asked path is the same
    // for each session started from this script, though each runs in its own process. It is
    // unquoted, so the folder's path must contain no spaces.
    return subsystem_script(dir / "sftp-slow-open.sh", "/usr/bin/python3 -B " QUORVEX_SFTP_PEERS_DIR "/slow_open.py " +
                                                           std::to_string(seconds) + " " +
                                                           (dir / "lane-asked").string() + " " + std::string(server));
}

std::string stalling_after(const std::filesystem::path& dir, std::string_view server, std::uint64_t bytes,
                           const std::filesystem::path& stall_switch, const std::filesystem::path& log)
{
    // Both paths are quoted and reach the relay as one argument each, unlike the server's command
    // line after them.
    return subsystem_script(dir / "sftp-stalling.sh", "/usr/bin/python3 -B " QUORVEX_SFTP_PEERS_DIR "/stall_after.py " +
                                                          std::to_string(bytes) + " '" + stall_switch.string() +
                                                          "' '" + log.string() + "' " + std::string(server));
}

std::string slow_reads(const std::filesystem::path& dir, std::string_view server, double seconds)
{
    return subsystem_script(dir / "sftp-slow-reads.sh", "/usr/bin/python3 -B " QUORVEX_SFTP_PEERS_DIR "/slow_reads.py " +
                                                            std::to_string(seconds) + " " + std::string(server));
}

std::vector<std::string> quiet_link(std::uint16_t target, std::uint64_t bytes)
{
    // One element per argument, for starting the process directly; no shell reads this, so nothing
    // is quoted.
    return {"/usr/bin/python3", "-B", QUORVEX_SFTP_PEERS_DIR "/quiet_link.py", std::to_string(target),
            std::to_string(bytes)};
}

std::string fake_sftp_server(const std::filesystem::path& dir, std::string_view arguments)
{
    // Unquoted on purpose: "tree a b" has to arrive as three arguments.
    return subsystem_script(dir / "sftp-fake.sh", "/usr/bin/python3 " QUORVEX_SFTP_PEERS_DIR "/fake_sftp_server.py " +
                                                      std::string(arguments));
}

host::ConnectionProfile test_account(const testing_support::SshdFixture& sshd)
{
    return ssh::testing::scratch_account_profile(sshd, host::LoginMethod::Key);
}

void share_with_test_account(const std::filesystem::path& dir)
{
    // Replaces the folder's mode with 0777. Files already inside keep theirs.
    std::filesystem::permissions(dir, std::filesystem::perms::all);
}

ssh::SshEnvironment trusting(const testing_support::SshdFixture& sshd, const std::filesystem::path& dir)
{
    return ssh::testing::trusting_environment(sshd, dir);
}

void kill_sessions(const testing_support::SshdFixture& sshd)
{
    testing_support::kill_descendants(sshd.pid());
}

// Changing owners takes the privileges to do so, normally root. The assertions return from this
// function only, so the calling test goes on after a failure. The iterator does not descend
// through links to directories, and lchown changes a link itself, so nothing outside the tree is
// touched.
void give_to_test_account(const std::filesystem::path& root)
{
    const passwd* account = ::getpwnam(ssh::testing::kTestUser);
    ASSERT_NE(account, nullptr);
    ASSERT_EQ(::lchown(root.c_str(), account->pw_uid, account->pw_gid), 0) << root;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), account->pw_uid, account->pw_gid), 0) << entry.path();
}

// A failed lstat is reported as a test failure and yields 0, because the struct starts zeroed.
std::uint32_t mode_of(const std::filesystem::path& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        ADD_FAILURE() << "lstat " << path;
    // Strips the file type: 0100644 becomes 0644, while setuid, setgid and sticky bits stay.
    return st.st_mode & 07777;
}

std::vector<std::string> logged_path_requests(const std::string& log)
{
    // Searched anywhere in the line, so prefixes do not matter. For a rename only the first quoted
    // path is taken: posix-rename old "/a" new "/b" gives "rename /a". A plain stat does not
    // match, and a path containing a quote is cut there. Compiled once, as it is static.
    static const std::regex line(R"re((lstat|opendir|remove|rmdir|rename|mkdir|open|set) (?:name |old )?"([^"]*)")re");
    std::vector<std::string> requests;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        // The log's word "set" is renamed: set "/a" gives "setstat /a". Lines without a match are
        // skipped, and repeated requests are all kept.
        if (std::regex_search(text, m, line))
            requests.push_back((m[1].str() == "set" ? std::string("setstat") : m[1].str()) + " " + m[2].str());
    }
    return requests;
}

} // namespace quorvex::sftp::peers
