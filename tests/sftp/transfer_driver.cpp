// A headless transfer for tests that kill it: one upload or download to an
// exact target through the real SFTP worker and job runner, as a program of
// its own, so that a test can SIGKILL it mid-transfer and run it again.
// Questions get the answers a user continuing the transfer would give: an
// unfinished temporary is continued, replacements go ahead, progress that
// cannot be used is restarted, failed entries are skipped (and printed).
//
//   transfer_driver up|down PORT USER KEY KNOWN_HOSTS JOURNALS SOURCE TARGET [KILL_AT]
//
// Prints "connected" once the session is up and "done N" after each
// finished entry (N entries so far); exits 0 when the transfer finished
// with no failed entry, 1 with failures, 2 when it could not run. With
// KILL_AT (a publish step's name, see kPublishSteps), an upload's program
// kills itself with SIGKILL right after that step of a publish. With
// QUORVEX_DRIVER_LANES set in its environment, a large upload takes its
// extra sessions on loopback too (any file of 1 MiB and more, whatever the
// round trip).

#include "sftp/batch.h"
#include "sftp/job_runner.h"
#include "sftp/worker.h"
#include "support/memory_vault.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

using namespace quorvex;
namespace fs = std::filesystem;

namespace {

std::uint8_t answer_for(std::uint8_t kind)
{
    switch (kind) {
    case sftp::question::kConflict:
    case sftp::question::kUnfinished:
        return sftp::question::kGoAhead;
    case sftp::question::kCannotResume:
        return sftp::question::kRestart;
    default:
        return sftp::question::kSkip;
    }
}

int usage()
{
    std::fputs("usage: transfer_driver up|down PORT USER KEY KNOWN_HOSTS JOURNALS SOURCE TARGET [KILL_AT]\n", stderr);
    return 2;
}

struct NamedStep {
    std::string_view name;
    sftp::PublishStep step;
};
constexpr NamedStep kPublishSteps[] = {
    {"started", sftp::PublishStep::Started},
    {"backing-up-saved", sftp::PublishStep::BackingUpSaved},
    {"target-moved-aside", sftp::PublishStep::TargetMovedAside},
    {"backed-up-saved", sftp::PublishStep::BackedUpSaved},
    {"publishing-saved", sftp::PublishStep::PublishingSaved},
    {"temporary-renamed", sftp::PublishStep::TemporaryRenamed},
    {"published-saved", sftp::PublishStep::PublishedSaved},
    {"backup-removed", sftp::PublishStep::BackupRemoved},
};

std::optional<sftp::PublishStep> g_kill_at;

void kill_at_step(sftp::PublishStep step)
{
    if (step == g_kill_at)
        ::kill(::getpid(), SIGKILL);
}

// The real job runner, with the kill hook and the lanes set on every upload it plans.
class TunedJobs final : public sftp::TransferJobs
{
public:
    asio::awaitable<sftp::SftpResult<void>> run_transfer_job(sftp::SftpCommand command,
                                                             std::unique_ptr<sftp::StoredTransfer>& stored,
                                                             sftp::TransferControl& control,
                                                             std::shared_ptr<sftp::SftpClient> client,
                                                             const sftp::SftpWorker& worker,
                                                             sftp::TransferDirection direction) override
    {
        auto ran = co_await m_jobs->run_transfer_job(std::move(command), stored, control, std::move(client), worker,
                                                     direction);
        if (sftp::UploadJob* job = stored ? sftp::stored_upload(*stored) : nullptr) {
            if (g_kill_at)
                job->after_publish_step = kill_at_step;
            if (std::getenv("QUORVEX_DRIVER_LANES")) {
                job->lanes_from_size = 1u << 20;
                job->lanes_from_round_trip = {};
            }
        }
        co_return ran;
    }

private:
    std::shared_ptr<sftp::TransferJobs> m_jobs = sftp::make_transfer_jobs();
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 9 && argc != 10)
        return usage();
    const std::string direction = argv[1];
    if (direction != "up" && direction != "down")
        return usage();
    if (argc == 10) {
        const auto* named = std::find_if(std::begin(kPublishSteps), std::end(kPublishSteps),
                                         [&](const NamedStep& s) { return s.name == argv[9]; });
        if (named == std::end(kPublishSteps))
            return usage();
        g_kill_at = named->step;
    }
    std::shared_ptr<sftp::TransferJobs> jobs = sftp::make_transfer_jobs();
    if (g_kill_at || std::getenv("QUORVEX_DRIVER_LANES"))
        jobs = std::make_shared<TunedJobs>();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    ssh::SshEnvironment environment;
    environment.known_hosts_path = argv[5];
    environment.vault = std::make_shared<testing_support::MemoryVault>();
    host::ConnectionProfile profile;
    profile.address = "127.0.0.1";
    profile.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    profile.user = argv[3];
    profile.login = host::LoginMethod::Key;
    profile.key_path = argv[4];
    const fs::path journals = argv[6];
    sftp::SftpWorkerFactory factory(environment, journals / "upload-resume", journals / "download-resume",
                                    std::move(jobs));

    auto [event_sender, events] = make_channel<sftp::SftpEvent>();
    auto worker = sftp::SftpWorkerHandle::start(factory.make(profile), std::move(event_sender), "transfer-driver");
    sftp::SftpCommand command;
    if (direction == "up")
        command = sftp::command::Upload{{.sources = {argv[7]}, .remote_directory = argv[8], .exact_target = true}};
    else
        command = sftp::command::Download{{.sources = {argv[7]}, .target = argv[8], .exact_target = true}};

    bool connected = false;
    std::uint64_t finished = 0;
    std::optional<sftp::TransferSnapshot> last;
    while (auto event = events.recv()) {
        if (std::holds_alternative<sftp::event::Connected>(*event)) {
            std::puts("connected");
            if (!connected)
                (void)worker.send(std::move(command));
            connected = true;
        } else if (auto* lost = std::get_if<sftp::event::Disconnected>(&*event)) {
            std::fprintf(stderr, "disconnected: %s\n", lost->message.c_str());
            if (!connected)
                return 2; // else the worker reconnects and continues
        } else if (auto* failed = std::get_if<sftp::event::Error>(&*event)) {
            std::fprintf(stderr, "error: %s\n", failed->message.c_str());
        } else if (auto* asked = std::get_if<sftp::event::Question>(&*event)) {
            if (asked->kind == sftp::question::kEntryFailed)
                std::fprintf(stderr, "failed: %s: %s\n", asked->title.c_str(), asked->message.c_str());
            (void)worker.send(sftp::command::Answer{asked->id, answer_for(asked->kind), false});
        } else if (auto* shown = std::get_if<sftp::event::Progress>(&*event)) {
            const sftp::TransferSnapshot& s = shown->snapshot;
            const std::uint64_t ended = s.files_done + s.files_skipped + s.files_failed;
            if (ended != finished) {
                finished = ended;
                std::printf("done %llu\n", static_cast<unsigned long long>(ended));
            }
            last = s;
        } else if (std::holds_alternative<sftp::event::TransferFinished>(*event)) {
            if (!last || last->state != sftp::TransferState::Finished) {
                std::fputs("the transfer ended unfinished\n", stderr);
                return 2;
            }
            return last->files_failed == 0 ? 0 : 1;
        }
    }
    return 2;
}
