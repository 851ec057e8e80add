/*
 * Runs a real sshd as a child process and hands the test an object that owns it. Starting picks a
 * port, lets a shell script prepare the folder, spawns sshd with its standard error appended to a
 * log file, and waits until that log says the server listens. The log is also what the tests read
 * and where a failed bind is recognised, which leads to another try on a new port. The stored
 * process id tells whether there is still a child to end.
 */
#include "support/sshd_fixture.h"

#include "support/process.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace quorvex::testing_support {

namespace {

using Clock = std::chrono::steady_clock;

std::string read_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

bool accepts_loopback_connections(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Polls with WNOHANG, which returns 0 while the child still runs. The deadline is checked after
// the poll, so a limit of 0 still makes one attempt.
bool reap_child(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, for instance because it was reaped
        // earlier, so it counts as ended.
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void end_child(pid_t& pid)
{
    // kill() takes 0 as the caller's own process group and -1 as every process it may signal, so
    // neither may reach the calls below.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!reap_child(pid, std::chrono::seconds(5))) {
        ::kill(pid, SIGKILL);
        (void)reap_child(pid, std::chrono::seconds(5));
    }
    // Makes a second call do nothing; otherwise it could signal an unrelated process that was
    // given the same number later.
    pid = -1;
}

namespace {

// The lowest port the kernel hands out by itself (to bind(0) and to
// outgoing connections).
std::uint16_t first_ephemeral_port()
{
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    if (in >> low && low > 2048 && low <= 65535)
        return static_cast<std::uint16_t>(low);
    // Used when the range cannot be read or starts at 2048 or lower. The result is therefore above
    // 2048 in either case, which free_loopback_port needs for a range that is not empty.
    return 32768;
}

bool can_bind_loopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding is enough to learn whether the port is taken. The socket never listens or connects,
    // so closing it gives the port back at once.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

std::uint16_t free_loopback_port()
{
    // Picked below the kernel's own range: between this check and the
    // server's bind, no other socket of the parallel suite (a listener on
    // port 0, any outgoing connection) can be given the port by the kernel.
    const unsigned high = first_ephemeral_port();
    // With a kernel range from 32768 the draw is from 10000 to 32767; with one from 9000 it is
    // from 1024 to 8999. Ports below 1024 are left out because binding them normally needs
    // privileges.
    const unsigned low = high > 12000 ? 10000 : 1024;
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<unsigned> ports(low, high - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(ports(pick));
        if (can_bind_loopback(port))
            return port;
    }
    // No draw could be bound; 0 is not a usable port number.
    return 0;
}

std::expected<std::unique_ptr<SshdFixture>, std::string> SshdFixture::start(const std::filesystem::path& dir,
                                                                            SshdOptions options)
{
    // Another test's server may take the port first; then sshd cannot
    // bind it, and a port of our own picking is tried again.
    const int attempts = options.port != 0 ? 1 : 5;
    std::string failed;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::uint16_t port = options.port != 0 ? options.port : free_loopback_port();
        auto started = start_on(dir, options, port);
        if (started)
            return started;
        failed = std::move(started.error());
        // Only a lost race for the port is worth another round; any other failure would just
        // repeat. A port fixed by the caller gets a single attempt, as the next one would use the
        // same number.
        if (failed.find("Bind to port") == std::string::npos && failed.find("Cannot bind") == std::string::npos)
            break;
    }
    return std::unexpected(failed);
}

std::expected<std::unique_ptr<SshdFixture>, std::string>
SshdFixture::start_on(const std::filesystem::path& dir, const SshdOptions& options, std::uint16_t wanted)
{
    // The port is passed in rather than picked by the script, which would start an interpreter for it.
    std::vector<std::string> argv = {std::string(QUORVEX_TEST_SUPPORT_DIR) + "/sshd-fixture.sh", "--prepare",
                                     "--sftp", options.sftp_subsystem, dir.string(), std::to_string(wanted)};
    argv.insert(argv.end(), options.extra_lines.begin(), options.extra_lines.end());
    const ProcessResult prepared = run_process(argv, {}, std::chrono::seconds(60));
    if (prepared.exit_code != 0)
        return std::unexpected("sshd-fixture.sh failed: " + prepared.err);
    // From here on the port is the one the script printed, not `wanted`. stoi ignores the newline
    // after the number.
    const int port = std::stoi(prepared.out);

    const std::string config = (dir / "sshd_config").string();
    const std::string log = (dir / "sshd.log").string();
    std::error_code size_error;
    const auto logged_before = std::filesystem::file_size(log, size_error);
    // A restart in the same folder finds the old log, which may already hold the listening line
    // for this port. If it has 900 bytes now, the search starts at byte 900 and sees only what the
    // new server writes. Without a log yet it starts at 0.
    const std::size_t from = size_error ? 0 : static_cast<std::size_t>(logged_before);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own keeps a Ctrl-C typed at the test's terminal from reaching sshd.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // -D keeps sshd in the foreground, so the spawned pid stays that of the server; as a daemon it
    // would fork away and could not be waited for. -e sends its log to standard error, which is
    // the log file here.
    const char* args[] = {"/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attributes, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return std::unexpected("cannot start sshd");

    // Owns the process from this point, so the timeout return below also stops sshd.
    std::unique_ptr<SshdFixture> fixture(new SshdFixture(dir, static_cast<std::uint16_t>(port), pid));
    // sshd says so once it listens itself: a probe that connects could
    // instead reach whatever else took the port, and its connection would
    // show up in the log that tests read.
    const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port) + ".";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // A limit of 0 reads the log once and returns, which lets the loop check for an early exit
    // between reads.
    while (!fixture->wait_for_log(listening, from, std::chrono::milliseconds(0))) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // waitpid has just reaped the child, so the destructor must not signal that pid any
            // more.
            fixture->m_pid = -1;
            return std::unexpected("sshd exited: " + fixture->log().substr(std::min(from, fixture->log().size())));
        }
        if (Clock::now() >= deadline)
            return std::unexpected("sshd did not listen in time: " + fixture->log());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fixture;
}

SshdFixture::SshdFixture(std::filesystem::path dir, std::uint16_t port, pid_t pid)
    : m_dir(std::move(dir)), m_port(port), m_pid(pid)
{
}

SshdFixture::~SshdFixture()
{
    stop();
}

void SshdFixture::stop()
{
    end_child(m_pid);
}

std::string SshdFixture::user()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : "root";
}

void SshdFixture::authorize(std::string_view public_key_line) const
{
    std::ofstream out(authorized_keys(), std::ios::app);
    out << public_key_line;
    // Ends the line so that the next key appended does not run into this one.
    if (!public_key_line.ends_with('\n'))
        out << '\n';
}

std::string SshdFixture::host_fingerprint() const
{
    const ProcessResult listed = run_process({"ssh-keygen", "-lf", host_key().string() + ".pub"});
    // "256 SHA256:... comment (ED25519)"
    std::istringstream in(listed.out);
    // The second field is the fingerprint; it stays empty when ssh-keygen printed nothing.
    std::string bits, fingerprint;
    in >> bits >> fingerprint;
    return fingerprint;
}

std::string SshdFixture::log() const
{
    return read_text(m_dir / "sshd.log");
}

bool SshdFixture::wait_for_log(std::string_view text, std::size_t from, std::chrono::milliseconds limit) const
{
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const std::string now = log();
        // The whole file is read again on each round, and `from` counts bytes from its start.
        if (now.size() > from && now.find(text, from) != std::string::npos)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace quorvex::testing_support
