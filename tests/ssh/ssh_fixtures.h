#pragma once

// Real peers for the connection tests: OpenSSH sshd on loopback, ssh-agent,
// tinyproxy, and a scratch account for password logins.

#include "support/temp_dir.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorvex::ssh::testing {

class Sshd {
public:
    // Starts sshd in `dir` (keys made on first start) with extra config lines first.
    Sshd(std::filesystem::path dir, std::vector<std::string> extra_lines, std::uint16_t port = 0);
    ~Sshd();
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    std::uint16_t port() const { return m_port; }
    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path client_key() const { return m_dir / "id_ed25519"; }
    std::string log() const;
    std::string host_fingerprint() const;  // ssh-keygen -lf of the host key
    void stop();

private:
    std::filesystem::path m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

// ssh-agent on a private socket; SSH_AUTH_SOCK points at it for the scope.
class Agent {
public:
    explicit Agent(const std::filesystem::path& dir);
    ~Agent();
    void add(const std::filesystem::path& key);
    const std::string& socket() const { return m_socket; }

private:
    std::string m_socket;
    std::string m_old;
    bool m_had_old = false;
    pid_t m_pid = -1;
};

// A local account whose password sshd checks (created idempotently, removed after).
inline constexpr const char* kTestUser = "qvsshtest";
inline constexpr const char* kTestPassword = "test-pw-1";
void ensure_test_user();
void remove_test_user();

std::uint16_t free_port();

}  // namespace quorvex::ssh::testing
