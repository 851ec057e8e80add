// The claim on a data directory on Windows, a named mutex: one owner at a
// time across threads (a Windows mutex lets its own thread take it again,
// so each claim runs on a thread of its own, as each start is a process of
// its own), the claim goes with its owner, and an owner that ended without
// letting go leaves the directory free.

#include "main/single_instance.h"

#include "core/random.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

namespace quorvex::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

ClaimOptions quick_options()
{
    ClaimOptions options;
    options.owner_wait = 300ms;
    options.poll = 20ms;
    return options;
}

fs::path fresh_data_directory()
{
    return fs::temp_directory_path() / ("quorvex-instance-test-" + random_alphanumeric_id()) / "Quorvex";
}

InstanceClaim::Outcome claim_on_own_thread(const fs::path& data)
{
    std::optional<InstanceClaim::Outcome> outcome;
    std::thread([&] { outcome = claim_data_directory(data, quick_options()).outcome(); }).join();
    return *outcome;
}

TEST(WindowsInstanceClaim, OneOwnerAtATimeAndTheClaimGoesWithItsOwner)
{
    const fs::path data = fresh_data_directory();
    {
        const InstanceClaim first = claim_data_directory(data, quick_options());
        ASSERT_EQ(first.outcome(), InstanceClaim::Outcome::Owner);
        EXPECT_TRUE(fs::is_directory(data)) << "the directory is made for the owner";

        std::optional<InstanceClaim> second;
        std::thread([&] { second.emplace(claim_data_directory(data, quick_options())); }).join();
        ASSERT_EQ(second->outcome(), InstanceClaim::Outcome::Refused);
        EXPECT_EQ(second->message(), "quorvex: 另一个 Quorvex 正在使用数据目录 " + data.string() + "，但它没有应答\n");

        EXPECT_EQ(claim_on_own_thread(fresh_data_directory()), InstanceClaim::Outcome::Owner)
            << "another directory has a claim of its own";
    }
    EXPECT_EQ(claim_on_own_thread(data), InstanceClaim::Outcome::Owner);
    std::error_code ignored;
    fs::remove_all(data.parent_path(), ignored);
}

TEST(WindowsInstanceClaim, AnOwnerThatEndedWithoutLettingGoLeavesTheDirectoryFree)
{
    const fs::path data = fresh_data_directory();
    std::optional<InstanceClaim> kept; // outlives its thread, as a crashed owner's mutex does
    std::thread([&] { kept.emplace(claim_data_directory(data, quick_options())); }).join();
    ASSERT_EQ(kept->outcome(), InstanceClaim::Outcome::Owner);
    EXPECT_EQ(claim_on_own_thread(data), InstanceClaim::Outcome::Owner) << "an abandoned mutex is taken";
    kept.reset();
    std::error_code ignored;
    fs::remove_all(data.parent_path(), ignored);
}

} // namespace
} // namespace quorvex::app
