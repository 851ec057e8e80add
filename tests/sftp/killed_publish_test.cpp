// Uploads whose program dies right after one step of the publish (the
// driver kills itself there through the publish's step hook), then run
// again against the same sshd: after the kill the remote folder and the
// resume record show how far the publish got, and the next run finishes it
// from there, without sending the data again once the record says the
// temporary is complete. The target is always the old file, missing for the
// moment the old file sits in its backup, or the new file; after the rerun
// it is the new one (sha256sum), with no temporary, no backup and no record
// left.

#include "killed_transfer_fixture.h"

#include "sftp/journal.h"
#include "sftp_test_support.h"
#include "transfer_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvex::sftp {
namespace {

using namespace peers;
using namespace std::chrono_literals;
using testing_support::BackgroundProcess;
using testing_support::read_file;
using testing_support::write_file;
namespace fs = std::filesystem;

enum class Target { Missing, Old, New };

struct KilledPublish {
    const char* name;
    bool posix_rename;  // the server offers posix-rename
    bool replaces;      // an old target is there before the upload
    const char* kill_at;
    // What the kill leaves.
    bool temporary;
    bool backup;
    Target target;
    ResumePhase phase;
    // The record still says Writing: the rerun sends the data again.
    bool resends = false;
};

std::ostream& operator<<(std::ostream& out, const KilledPublish& c)
{
    return out << c.name;
}

// The one upload record in `folder`; nullopt when there is none.
std::optional<ResumeRecord> only_record(const fs::path& folder)
{
    std::optional<ResumeRecord> found;
    if (!fs::exists(folder))
        return found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".json")
            continue;
        EXPECT_FALSE(found) << "more than one record in " << folder;
        auto record = journal::parse_record(read_file(entry.path()));
        EXPECT_TRUE(record) << entry.path();
        if (record)
            found = *record;
    }
    return found;
}

std::vector<std::string> backups_in(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const std::string& name : leftovers_in(folder)) {
        if (name.ends_with(".backup"))
            found.push_back(name);
    }
    return found;
}

class PublishKilledAfterAStep : public KilledTransferFixture, public testing::WithParamInterface<KilledPublish>
{
};

TEST_P(PublishKilledAfterAStep, LeavesWhatTheStepSaysAndTheRerunFinishesThePublish)
{
    const KilledPublish& c = GetParam();
    start_server(c.posix_rename ? "" : "-P posix-rename");
    const std::string old_content = random_bytes(70'000, 5);
    const std::string new_content = random_bytes(300'001, 6);
    const fs::path source = dir / "page.bin";
    write_file(source, new_content);
    const fs::path folder = shared_folder("www");
    const fs::path target = folder / "page.bin";
    const fs::path temporary = folder / "page.bin.filepart";
    if (c.replaces)
        write_file(target, old_content);

    BackgroundProcess first = driver("up", source, target, c.kill_at);
    ASSERT_EQ(first.read_line(60s), "connected");
    ASSERT_NO_FATAL_FAILURE(wait_gone(first));

    EXPECT_EQ(fs::exists(temporary), c.temporary);
    if (c.temporary) {
        EXPECT_TRUE(read_file(temporary) == new_content) << "the temporary is not the whole upload";
    }
    const std::vector<std::string> backups = backups_in(folder);
    ASSERT_EQ(backups.size(), c.backup ? 1u : 0u) << testing::PrintToString(backups);
    if (c.backup) {
        EXPECT_TRUE(read_file(folder / backups.front()) == old_content);
    }
    switch (c.target) {
    case Target::Missing:
        EXPECT_FALSE(fs::exists(target));
        break;
    case Target::Old:
        ASSERT_TRUE(fs::exists(target));
        EXPECT_TRUE(read_file(target) == old_content);
        break;
    case Target::New:
        ASSERT_TRUE(fs::exists(target));
        EXPECT_TRUE(read_file(target) == new_content);
        break;
    }
    const std::optional<ResumeRecord> record = only_record(journals / "upload-resume");
    ASSERT_TRUE(record) << "no resume record after the kill";
    EXPECT_STREQ(resume_phase_name(record->phase), resume_phase_name(c.phase));
    if (c.backup) {
        EXPECT_EQ(fs::path(record->backup).filename(), backups.front());
    }

    const std::size_t from = log_size();
    BackgroundProcess second = driver("up", source, target);
    ASSERT_EQ(second.wait(120s), 0);
    EXPECT_EQ(sha256_of(target), sha256_of(source));
    EXPECT_TRUE(leftovers_in(folder).empty()) << testing::PrintToString(leftovers_in(folder));
    EXPECT_TRUE(holds_no_file(journals / "upload-resume"));
    // The temporary was complete: the rerun only publishes it, or sends the
    // data once more where the record did not say so yet.
    const std::string rerun = read_file(log).substr(from);
    EXPECT_EQ(bytes_requested("write", from), c.resends ? new_content.size() : 0u);
    EXPECT_EQ(logged_requests(rerun, "open").empty(), !c.resends);
    const bool renamed = !logged_requests(rerun, "rename").empty() || !logged_requests(rerun, "posix-rename").empty();
    EXPECT_EQ(renamed, c.temporary) << "a rename only while the temporary is there";
}

constexpr KilledPublish kKilledPublishes[] = {
    // Through a backup: the server cannot replace a file in one rename.
    {"ReadyBeforeAnythingMoved", false, true, "started", true, false, Target::Old, ResumePhase::Ready},
    {"BackingUpBeforeTheMove", false, true, "backing-up-saved", true, false, Target::Old, ResumePhase::BackingUp},
    {"BackingUpAfterTheMove", false, true, "target-moved-aside", true, true, Target::Missing, ResumePhase::BackingUp},
    {"BackedUp", false, true, "backed-up-saved", true, true, Target::Missing, ResumePhase::BackedUp},
    {"PublishingBeforeTheRename", false, true, "publishing-saved", true, true, Target::Missing,
     ResumePhase::Publishing},
    {"PublishingAfterTheRename", false, true, "temporary-renamed", false, true, Target::New, ResumePhase::Publishing},
    {"PublishedBackupLeft", false, true, "published-saved", false, true, Target::New, ResumePhase::Published},
    {"PublishedBackupRemoved", false, true, "backup-removed", false, false, Target::New, ResumePhase::Published},
    // One replacing rename, straight from the data to Publishing.
    {"PosixStarted", true, true, "started", true, false, Target::Old, ResumePhase::Writing, true},
    {"PosixPublishingBeforeTheRename", true, true, "publishing-saved", true, false, Target::Old,
     ResumePhase::Publishing},
    {"PosixPublishingAfterTheRename", true, true, "temporary-renamed", false, false, Target::New,
     ResumePhase::Publishing},
    // A new target.
    {"NewPublishingBeforeTheRename", false, false, "publishing-saved", true, false, Target::Missing,
     ResumePhase::Publishing},
    {"NewPublishingAfterTheRename", false, false, "temporary-renamed", false, false, Target::New,
     ResumePhase::Publishing},
};

INSTANTIATE_TEST_SUITE_P(EveryStep, PublishKilledAfterAStep, testing::ValuesIn(kKilledPublishes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvex::sftp
