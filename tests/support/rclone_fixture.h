#pragma once

// rclone serve sftp on a loopback port, serving a folder with rclone's
// defaults: no file cache, so each file is written in order as it streams
// to its remote, and a write anywhere else is refused ("Illegal seek").
// The fixture's folder holds a host key, an authorised client key
// (id_ed25519, no passphrase) and the served folder (root/); any user
// name logs in with the key. rclone reads no configuration or cache of
// the user's: both are inside the folder. The fixture owns the process:
// it is stopped (SIGTERM, then SIGKILL after a deadline) and reaped on
// destruction.
//
//   auto rclone = RcloneFixture::start(dir.path());
//   ASSERT_TRUE(rclone) << rclone.error();
//   connect to 127.0.0.1:(*rclone)->port() with (*rclone)->client_key()

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvex::testing_support {

class RcloneFixture {
public:
    // Prepares `dir` (keys are made once and kept), starts rclone and waits
    // until it accepts connections. The error text carries rclone's log.
    static std::expected<std::unique_ptr<RcloneFixture>, std::string> start(const std::filesystem::path& dir);
    ~RcloneFixture();
    RcloneFixture(const RcloneFixture&) = delete;
    RcloneFixture& operator=(const RcloneFixture&) = delete;

    std::uint16_t port() const { return m_port; }
    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path root() const { return m_dir / "root"; }
    std::filesystem::path client_key() const { return m_dir / "id_ed25519"; }
    std::filesystem::path host_key() const { return m_dir / "host_ed25519"; }
    // "[127.0.0.1]:PORT ssh-ed25519 ...": the line a known_hosts file trusts it with.
    std::string known_hosts_line() const;
    std::string log() const;
    void stop();

    // An sshd sftp subsystem command that serves `root` through rclone over
    // its standard streams: rclone's file handling behind OpenSSH's SSH
    // side, which says nothing of it. Its configuration and cache go in
    // `state`, which the logged-in user must be able to write.
    static std::string subsystem_command(const std::filesystem::path& root, const std::filesystem::path& state);

private:
    RcloneFixture(std::filesystem::path dir, std::uint16_t port, pid_t pid);

    std::filesystem::path m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

}  // namespace quorvex::testing_support
