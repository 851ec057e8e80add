// The program's side of bench/link-bench.sh, run in the client's network
// namespace: the console link's server with the application's SFTP workers
// (so that quorvex-cli upload and download go through the real job runner),
// one local forward, and one SFTP worker that connects and then sits idle,
// as an idle explorer tab does. All of them reach sshd on ADDRESS:PORT.
// Prints "ready" once the forward runs and the idle worker is connected,
// and serves until its standard input closes.
//
//   link_bench_peer KNOWN_HOSTS ADDRESS PORT USER KEY DATA_DIR FORWARD_PORT TARGET_PORT
//
// The forward listens on 127.0.0.1:FORWARD_PORT and reaches 127.0.0.1:TARGET_PORT
// on the server's side. The console host's id is LinkBenchHost001.

#include "cli/backend_exec.h"
#include "cli/server.h"
#include "core/channel.h"
#include "main/data_dir.h"
#include "main/sftp_workers.h"
#include "sftp/worker.h"

#include "forward_fixtures.h"
#include "support/memory_vault.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quorvex;
using namespace std::chrono_literals;

namespace {

constexpr const char* kHostId = "LinkBenchHost001";

// Waits for the idle worker's Connected event.
bool wait_connected(Receiver<sftp::SftpEvent>& events)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        auto event = events.recv_until(deadline);
        if (!event)
            return false;
        if (std::holds_alternative<sftp::event::Connected>(*event))
            return true;
        if (const auto* lost = std::get_if<sftp::event::Disconnected>(&*event)) {
            std::fprintf(stderr, "idle worker: %s\n", lost->message.c_str());
            return false;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 9) {
        std::fputs("usage: link_bench_peer KNOWN_HOSTS ADDRESS PORT USER KEY DATA_DIR FORWARD_PORT TARGET_PORT\n",
                   stderr);
        return 2;
    }
    const std::filesystem::path data_dir = argv[6];
    ssh::SshEnvironment environment;
    environment.known_hosts_path = argv[1];
    environment.vault = std::make_shared<testing_support::MemoryVault>();
    host::ConnectionProfile profile;
    profile.address = argv[2];
    profile.port = static_cast<std::uint16_t>(std::atoi(argv[3]));
    profile.user = argv[4];
    profile.login = host::LoginMethod::Key;
    profile.key_path = argv[5];

    auto workers = app::make_sftp_workers(environment, data_dir);
    auto server = cli::start_cli_server(app::pipe_name(data_dir),
                                        std::make_shared<cli::SshCliBackend>(environment, workers, data_dir));
    if (!server) {
        std::fprintf(stderr, "console server: %s\n", server.error().message.c_str());
        return 1;
    }
    server->state()->enabled = true;
    server->state()->replace_hosts({cli::CliHostEntry{
        cli::protocol::HostInfo{kHostId, "link", std::nullopt, profile.user, profile.address, profile.port,
                                std::nullopt},
        nullptr, std::make_shared<const host::ConnectionProfile>(profile)}});

    forward::testing::WorkerRun forward(
        environment, profile,
        forward::testing::forward_record(host::ForwardKind::Local, "127.0.0.1",
                                         static_cast<std::uint16_t>(std::atoi(argv[7])),
                                         host::ForwardTarget{"127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[8]))}));
    if (!forward.wait_for<forward::worker_event::Running>()) {
        std::fputs("forward did not start\n", stderr);
        return 1;
    }

    auto [events, events_rx] = make_channel<sftp::SftpEvent>();
    auto idle = sftp::SftpWorkerHandle::start(workers->make(profile), std::move(events));
    if (!wait_connected(events_rx))
        return 1;

    std::printf("ready\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}
