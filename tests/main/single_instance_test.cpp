// The claim on a data directory, in this process: the first claim owns it
// (the lock file made 0600 in a 0700 directory), a second one while it is
// held and nobody serves the socket gives up after its wait with the text
// that names the directory, and a claim after the owner has gone owns it.

#include "main/single_instance.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace quorvex::app {
namespace {

using testing_support::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

ClaimOptions quick_options()
{
    ClaimOptions options;
    options.owner_wait = 300ms;
    options.poll = 20ms;
    return options;
}

mode_t mode_of(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(InstanceClaim, OneOwnerAtATimeAndASilentOwnerIsNamed)
{
    TempDir root;
    const fs::path data = root.path() / "new" / "quorvex";
    {
        const InstanceClaim first = claim_data_directory(data, quick_options());
        ASSERT_EQ(first.outcome(), InstanceClaim::Outcome::Owner);
        EXPECT_EQ(mode_of(data), 0700u);
        EXPECT_EQ(mode_of(data / kInstanceLockFileName), 0600u);

        const auto started = std::chrono::steady_clock::now();
        const InstanceClaim second = claim_data_directory(data, quick_options());
        EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms) << "it waits for the owner to serve";
        ASSERT_EQ(second.outcome(), InstanceClaim::Outcome::Refused);
        EXPECT_EQ(second.message(), "quorvex: 另一个 Quorvex 正在使用数据目录 " + data.string() + "，但它没有应答\n");
        EXPECT_EQ(second.exit_code(), 1);
    }
    const InstanceClaim after = claim_data_directory(data, quick_options());
    EXPECT_EQ(after.outcome(), InstanceClaim::Outcome::Owner) << "the lock goes with its owner";
    EXPECT_EQ(after.exit_code(), 0);
}

TEST(InstanceClaim, ADirectoryThatCannotHoldTheLockStillStarts)
{
    TempDir root;
    testing_support::write_file(root.path() / "file", "x");
    const InstanceClaim claim = claim_data_directory(root.path() / "file" / "quorvex", quick_options());
    EXPECT_EQ(claim.outcome(), InstanceClaim::Outcome::Owner) << "the program warns about the directory itself";
}

} // namespace
} // namespace quorvex::app
