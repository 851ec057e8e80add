#pragma once

// Real peers for the connection tests beside sshd (support/sshd_fixture.h):
// ssh-agent and a scratch account for password logins.

#include "host/connection_profile.h"
#include "ssh/connection.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::ssh::testing {

using testing_support::SshdFixture;

// SshdFixture::start for value-style use in cases and suite set-ups: throws
// (failing the case) when sshd does not come up.
std::unique_ptr<SshdFixture> start_sshd(const std::filesystem::path& dir, std::vector<std::string> extra_lines = {},
                                        std::uint16_t port = 0);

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

// A fresh unencrypted Ed25519 key `dir`/`name` (and its ".pub") that no server knows.
std::filesystem::path stranger_key(const std::filesystem::path& dir, const std::string& name);
// Puts `count` (at most 3) stranger keys under `home`/.ssh as the default
// key files, in the order they are tried (id_ed25519, id_ecdsa, id_rsa).
void put_stranger_keys(const std::filesystem::path& home, int count);

// A local account whose password sshd checks (created idempotently, removed after).
inline constexpr const char* kTestUser = "qvsshtest";
inline constexpr const char* kTestPassword = "test-pw-1";
void ensure_test_user();
void remove_test_user();

std::uint16_t free_port();

// A client set-up that already trusts `sshd`'s host key (known_hosts in
// `dir`) and has an empty vault held in memory.
SshEnvironment trusting_environment(const SshdFixture& sshd, const std::filesystem::path& dir);
// The scratch account on `sshd` (its /bin/sh has no start-up files to wait
// for); a key login uses the fixture's client key.
host::ConnectionProfile scratch_account_profile(const SshdFixture& sshd, host::LoginMethod login);

// How many sockets (TCP, socket pairs, ...) this process has open.
std::size_t open_sockets();

}  // namespace quorvex::ssh::testing
