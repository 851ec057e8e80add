#pragma once

// OpenSSH sshd on a loopback port, for tests that need a real SSH server.
// Each fixture has its own folder with a host key, a client key that is
// authorised (id_ed25519, no passphrase) and its own sshd_config; nothing
// on the machine is changed. The fixture owns the sshd process: it is
// stopped (SIGTERM, then SIGKILL after a deadline) and reaped on
// destruction. Logins are for the user running the test.
//
//   auto sshd = SshdFixture::start(dir.path(), {.extra_lines = {"PasswordAuthentication yes"}});
//   ASSERT_TRUE(sshd) << sshd.error();
//   connect to 127.0.0.1:(*sshd)->port() with (*sshd)->client_key()

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::testing_support {

// A loopback TCP port that was free a moment ago, from below the range
// the kernel hands out by itself.
std::uint16_t free_loopback_port();
// Something accepts TCP connections on the loopback port.
bool accepts_loopback_connections(std::uint16_t port);
// Waits for the child to end, up to `limit`; true when it was reaped.
bool reap_child(pid_t pid, std::chrono::milliseconds limit);
// Ends a server child: SIGTERM, SIGKILL if it has not gone within 5 s, and
// reaped either way; `pid` becomes -1. Nothing for a pid of 0 or less.
void end_child(pid_t& pid);

struct SshdOptions {
    // sshd_config lines placed before the fixture's own: sshd keeps the first
    // value of a keyword, so these override the defaults.
    std::vector<std::string> extra_lines;
    std::uint16_t port = 0;  // 0: a free loopback port
    // The sftp subsystem's command ("internal-sftp", or a program and its arguments).
    std::string sftp_subsystem = "internal-sftp";
};

class SshdFixture {
public:
    // Prepares `dir` (keys are made once and kept across restarts in the same
    // folder), starts sshd and waits until it listens. The error text
    // carries sshd's log.
    static std::expected<std::unique_ptr<SshdFixture>, std::string> start(const std::filesystem::path& dir,
                                                                          SshdOptions options = {});
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    std::uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path client_key() const { return m_dir / "id_ed25519"; }
    std::filesystem::path host_key() const { return m_dir / "host_ed25519"; }
    std::filesystem::path authorized_keys() const { return m_dir / "authorized_keys"; }
    // "SHA256:..." of the host key, as ssh-keygen -l prints it.
    std::string host_fingerprint() const;
    // The login name of the user running the test.
    static std::string user();

    // Adds one OpenSSH public-key line to authorized_keys (read at each login).
    void authorize(std::string_view public_key_line) const;
    // What sshd has written to its log so far.
    std::string log() const;
    // Polls the log from byte `from` on until it holds `text`, for at most `limit`.
    bool wait_for_log(std::string_view text, std::size_t from, std::chrono::milliseconds limit) const;
    // Stops sshd now (idempotent); the destructor does the same.
    void stop();

private:
    SshdFixture(std::filesystem::path dir, std::uint16_t port, pid_t pid);
    static std::expected<std::unique_ptr<SshdFixture>, std::string>
    start_on(const std::filesystem::path& dir, const SshdOptions& options, std::uint16_t port);

    std::filesystem::path m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

}  // namespace quorvex::testing_support
