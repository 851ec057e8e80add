#pragma once

// The download job: puts the installer of an update into its own version
// folder under the updates folder, reusing a verified file that is already
// there, else downloading it through the feed (which resumes a ".part"
// file), verifies it against the manifest and hands it to the
// installation target. Runs on the updater's worker thread; its only
// outputs are the worker messages.

#include "update/available_update.h"
#include "update/install_target.h"
#include "update/update_error.h"
#include "update/verify.h"

#include "core/channel.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quorvex::update {

class UpdateFeed;

namespace message {
struct CheckOutcome {
    UpdateResult<ManifestOutcome> outcome;
};
struct Progress {
    std::uint64_t bytes = 0;
};
struct Verifying {};
struct DownloadDone {
    UpdateResult<StagedUpdate> result;
};
}  // namespace message

using WorkerMessage = std::variant<message::CheckOutcome, message::Progress, message::Verifying, message::DownloadDone>;

struct DownloadJob {
    std::filesystem::path updates_dir;
    AvailableUpdate update;
    std::shared_ptr<const UpdateFeed> feed;
    std::shared_ptr<const InstallTarget> target;
    Sender<WorkerMessage> messages;
    std::shared_ptr<const std::atomic<bool>> cancel;
};

void run_download_job(const DownloadJob& job);

// The installer's file name from the first address: its last segment with
// every character but [A-Za-z0-9._-] replaced by "_", "." and "_" trimmed
// from both ends; "package" when nothing is left.
std::string download_file_name(const std::vector<std::string>& urls);

// Reports about one progress message per hundredth of the size, and always
// the full size.
class ProgressReporter
{
public:
    ProgressReporter(std::uint64_t total, Sender<WorkerMessage> messages)
        : m_total(total), m_messages(std::move(messages))
    {
    }
    void report(std::uint64_t bytes);

private:
    std::uint64_t m_total;
    std::uint64_t m_last = 0;
    Sender<WorkerMessage> m_messages;
};

}  // namespace quorvex::update
