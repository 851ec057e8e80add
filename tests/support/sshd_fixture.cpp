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

bool reap_child(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void end_child(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    if (!reap_child(pid, std::chrono::seconds(5))) {
        ::kill(pid, SIGKILL);
        (void)reap_child(pid, std::chrono::seconds(5));
    }
    pid = -1;
}

std::uint16_t free_loopback_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

std::expected<std::unique_ptr<SshdFixture>, std::string> SshdFixture::start(const std::filesystem::path& dir,
                                                                            SshdOptions options)
{
    // Picked here rather than by the script, which would start an interpreter for it.
    const std::uint16_t wanted = options.port != 0 ? options.port : free_loopback_port();
    std::vector<std::string> argv = {std::string(QUORVEX_TEST_SUPPORT_DIR) + "/sshd-fixture.sh", "--prepare",
                                     "--sftp", options.sftp_subsystem, dir.string(), std::to_string(wanted)};
    argv.insert(argv.end(), options.extra_lines.begin(), options.extra_lines.end());
    const ProcessResult prepared = run_process(argv, {}, std::chrono::seconds(60));
    if (prepared.exit_code != 0)
        return std::unexpected("sshd-fixture.sh failed: " + prepared.err);
    const int port = std::stoi(prepared.out);

    const std::string config = (dir / "sshd_config").string();
    const std::string log = (dir / "sshd.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const char* args[] = {"/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &actions, &attributes, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return std::unexpected("cannot start sshd");

    std::unique_ptr<SshdFixture> fixture(new SshdFixture(dir, static_cast<std::uint16_t>(port), pid));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!accepts_loopback_connections(fixture->port())) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            fixture->m_pid = -1;
            return std::unexpected("sshd exited: " + fixture->log());
        }
        if (Clock::now() >= deadline)
            return std::unexpected("sshd did not listen in time: " + fixture->log());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The probe's connection is logged a moment later: a test that keeps
    // the log as it is now, to see that nothing reached this server, must
    // not find the probe in it afterwards. (A quieter LogLevel logs none.)
    if (fixture->log().find("Server listening") != std::string::npos)
        (void)fixture->wait_for_log("Connection closed by 127.0.0.1", 0, std::chrono::seconds(5));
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
    if (!public_key_line.ends_with('\n'))
        out << '\n';
}

std::string SshdFixture::host_fingerprint() const
{
    const ProcessResult listed = run_process({"ssh-keygen", "-lf", host_key().string() + ".pub"});
    // "256 SHA256:... comment (ED25519)"
    std::istringstream in(listed.out);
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
        if (now.size() > from && now.find(text, from) != std::string::npos)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace quorvex::testing_support
