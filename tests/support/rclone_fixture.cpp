/*
 * Runs rclone as an SFTP server over a prepared folder and owns that process. start() makes the
 * keys, spawns rclone with its output going to a log, then polls the port until it answers. The
 * fixture object exists before the spawn, so an early return destroys it and stop() deals with the
 * process recorded in it. subsystem_command builds a command line for sshd to run instead, with
 * the same state options.
 */
#include "support/rclone_fixture.h"

#include "support/process.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvex::testing_support {

namespace {

using Clock = std::chrono::steady_clock;

std::string make_key(const std::filesystem::path& path)
{
    // A key from an earlier start is kept; ssh-keygen would otherwise ask before overwriting it.
    // An empty string means success.
    if (std::filesystem::exists(path))
        return {};
    const ProcessResult made = run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path.string()});
    return made.exit_code == 0 ? std::string() : "ssh-keygen failed: " + made.err;
}

// rclone's own state (a configuration it need not find, its cache) kept
// in `state`, never in the user's home.
std::vector<std::string> state_options(const std::filesystem::path& state)
{
    return {"--config", (state / "rclone.conf").string(), "--cache-dir", (state / "cache").string()};
}

}  // namespace

std::expected<std::unique_ptr<RcloneFixture>, std::string> RcloneFixture::start(const std::filesystem::path& dir)
{
    // The pid is -1 until the spawn has succeeded. The constructor is private, which rules out
    // make_unique.
    std::unique_ptr<RcloneFixture> fixture(new RcloneFixture(dir, free_loopback_port(), -1));
    std::filesystem::create_directories(fixture->root());
    for (const std::filesystem::path& key : {fixture->host_key(), fixture->client_key()}) {
        if (std::string failed = make_key(key); !failed.empty())
            return std::unexpected(failed);
    }
    // Copied afresh at each start, so the list always matches the client key now in the folder.
    std::filesystem::copy_file(fixture->client_key().string() + ".pub", dir / "authorized_keys",
                               std::filesystem::copy_options::overwrite_existing);

    const std::uint16_t port = fixture->port();
    std::vector<std::string> args = {"/usr/bin/rclone", "serve", "sftp", fixture->root().string(),
                                     "--addr", "127.0.0.1:" + std::to_string(port), "--key", fixture->host_key().string(),
                                     "--authorized-keys", (dir / "authorized_keys").string()};
    for (std::string& option : state_options(dir))
        args.push_back(std::move(option));
    // These pointers lead into the strings of `args`, which must stay unchanged until the spawn
    // has returned.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const std::string log = (dir / "rclone.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Output and errors open the same file separately; append mode keeps them from overwriting
    // each other. Text from an earlier start in this folder stays in the log.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own keeps terminal signals such as Ctrl-C from reaching rclone directly.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return std::unexpected("cannot start rclone (scripts/setup installs it)");
    // Recorded before the wait, so that a time-out below still ends the process through the
    // destructor.
    fixture->m_pid = pid;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!accepts_loopback_connections(port)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // waitpid has just reaped it, so the destructor must not be left with a number that
            // may be reused.
            fixture->m_pid = -1;
            return std::unexpected("rclone exited: " + fixture->log());
        }
        if (Clock::now() >= deadline)
            return std::unexpected("rclone did not listen in time: " + fixture->log());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fixture;
}

RcloneFixture::RcloneFixture(std::filesystem::path dir, std::uint16_t port, pid_t pid)
    : m_dir(std::move(dir)), m_port(port), m_pid(pid)
{
}

RcloneFixture::~RcloneFixture()
{
    stop();
}

void RcloneFixture::stop()
{
    end_child(m_pid);
}

std::string RcloneFixture::known_hosts_line() const
{
    // known_hosts puts the address in brackets when a port is given, and the public key file
    // supplies the key type and key.
    return "[127.0.0.1]:" + std::to_string(m_port) + " " + read_file(host_key().string() + ".pub");
}

std::string RcloneFixture::log() const
{
    return read_file(m_dir / "rclone.log");
}

std::string RcloneFixture::subsystem_command(const std::filesystem::path& root, const std::filesystem::path& state)
{
    // The parts are joined with single spaces: root /srv/a and state /tmp/s give "... --stdio
    // /srv/a --config /tmp/s/rclone.conf --cache-dir /tmp/s/cache".
    std::string command = "/usr/bin/rclone serve sftp --stdio " + root.string();
    for (const std::string& option : state_options(state))
        command += " " + option;
    return command;
}

}  // namespace quorvex::testing_support
