/*
 * Runs real OpenSSH tools and prepares the account, keys and client settings that the connection
 * tests log in with. Set-up steps that fail throw std::runtime_error carrying the tool's error
 * text, so a case stops there. A client set-up is built from a running SshdFixture: its port and
 * host key go into known_hosts, its port and client key into the profile. An Agent changes
 * SSH_AUTH_SOCK for the whole process, so nested agents must end in reverse order. Creating and
 * removing the account needs the privileges of useradd, chpasswd and userdel.
 */
#include "ssh_fixtures.h"

#include "support/memory_vault.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvex::ssh::testing {

using testing_support::run_process;
using testing_support::run_shell;

std::unique_ptr<SshdFixture> start_sshd(const std::filesystem::path& dir, std::vector<std::string> extra_lines,
                                        std::uint16_t port)
{
    auto started = SshdFixture::start(dir, {.extra_lines = std::move(extra_lines), .port = port});
    if (!started)
        throw std::runtime_error("sshd fixture failed: " + started.error());
    return std::move(*started);
}

Agent::Agent(const std::filesystem::path& dir)
{
    m_socket = (dir / "agent.sock").string();
    auto r = run_shell("ssh-agent -a '" + m_socket + "' -s");
    const auto p = r.out.find("SSH_AGENT_PID=");
    if (r.exit_code != 0 || p == std::string::npos)
        throw std::runtime_error("ssh-agent failed: " + r.err);
    // The 14 skips "SSH_AGENT_PID=" itself, and atoi stops at the first non-digit:
    // "SSH_AGENT_PID=4321; export" gives 4321.
    m_pid = std::atoi(r.out.c_str() + p + 14);
    if (const char* old = std::getenv("SSH_AUTH_SOCK")) {
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned.
        m_old = old;
        m_had_old = true;
    }
    ::setenv("SSH_AUTH_SOCK", m_socket.c_str(), 1);
}

Agent::~Agent()
{
    // A pid of 0 or -1 would make kill signal a whole group of processes instead of one agent.
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
    // A variable that was set but empty is put back as empty; one that was unset is removed again.
    if (m_had_old)
        ::setenv("SSH_AUTH_SOCK", m_old.c_str(), 1);
    else
        ::unsetenv("SSH_AUTH_SOCK");
}

void Agent::add(const std::filesystem::path& key)
{
    auto r = run_process({"ssh-add", key.string()});
    if (r.exit_code != 0)
        throw std::runtime_error("ssh-add failed: " + r.err);
}

std::filesystem::path stranger_key(const std::filesystem::path& dir, const std::string& name)
{
    const auto path = dir / name;
    auto r = run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", path.string()});
    if (r.exit_code != 0)
        throw std::runtime_error("ssh-keygen failed: " + r.err);
    return path;
}

void put_stranger_keys(const std::filesystem::path& home, int count)
{
    const auto dir = home / ".ssh";
    std::filesystem::create_directories(dir);
    // The loader reads any key type under any of the three names.
    const char* names[] = {"id_ed25519", "id_ecdsa", "id_rsa"};
    for (int i = 0; i < count && i < 3; ++i)
        (void)stranger_key(dir, names[i]);
}

void ensure_test_user()
{
    // The exit code is that of chpasswd, the last command in the pipeline. The password is set on
    // each call, even when the account already exists.
    auto r = run_shell(std::string("getent passwd ") + kTestUser + " >/dev/null || useradd -M -d /tmp -s /bin/sh " +
                       kTestUser + "; echo '" + kTestUser + ":" + kTestPassword + "' | chpasswd");
    if (r.exit_code != 0)
        throw std::runtime_error("cannot create the test account: " + r.err);
}

void remove_test_user()
{
    (void)run_shell(std::string("userdel ") + kTestUser + " 2>/dev/null");
}

std::uint16_t free_port()
{
    return testing_support::free_loopback_port();
}

std::size_t open_sockets()
{
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // Socket descriptors link to text like "socket:[4711]". The descriptor that the iteration
        // itself holds links to a directory and is not counted, and a link that cannot be read
        // gives an empty path.
        if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:"))
            ++n;
    }
    return n;
}

SshEnvironment trusting_environment(const SshdFixture& sshd, const std::filesystem::path& dir)
{
    SshEnvironment env;
    env.known_hosts_path = dir / "known_hosts";
    env.vault = std::make_shared<testing_support::MemoryVault>();
    // The .pub file's text follows the bracketed host and port, which together form one
    // known_hosts line.
    testing_support::write_file(env.known_hosts_path, "[127.0.0.1]:" + std::to_string(sshd.port()) + " " +
                                                          testing_support::read_file(sshd.host_key().string() + ".pub"));
    return env;
}

host::ConnectionProfile scratch_account_profile(const SshdFixture& sshd, host::LoginMethod login)
{
    ensure_test_user();
    host::ConnectionProfile profile;
    profile.address = "127.0.0.1";
    profile.port = sshd.port();
    profile.user = kTestUser;
    profile.login = login;
    if (login == host::LoginMethod::Key)
        profile.key_path = sshd.client_key();
    return profile;
}

}  // namespace quorvex::ssh::testing
