#include "explorer/transfer_queue.h"

#include <gtest/gtest.h>

namespace quorvex::explorer {
namespace {

TransferQueueItem waiting(std::uint64_t id)
{
    TransferQueueItem item;
    item.id = id;
    item.request = TransferRequest{TransferDirection::Upload, {"/home/u/a.txt", "/home/u/b"}, "/srv/in"};
    return item;
}

TransferQueueItem reporting(std::uint64_t id, sftp::TransferState state)
{
    TransferQueueItem item = waiting(id);
    item.started = true;
    item.progress = sftp::TransferSnapshot{};
    item.progress->state = state;
    return item;
}

TEST(NextWaitingTransfer, EmptyQueueStartsNothing)
{
    std::vector<TransferQueueItem> queue;
    EXPECT_EQ(next_waiting_transfer(queue), std::nullopt);
}

TEST(NextWaitingTransfer, AFailedItemIsPassedOver)
{
    std::vector<TransferQueueItem> queue{waiting(1), waiting(2)};
    queue[0].started = true;
    queue[0].error = "远程目录 /srv/missing 不存在";

    const auto started = next_waiting_transfer(queue);
    ASSERT_TRUE(started);
    EXPECT_EQ(*started, (StartedTransfer{2, TransferDirection::Upload, {"/home/u/a.txt", "/home/u/b"}, "/srv/in"}));
    EXPECT_TRUE(queue[1].started);
    EXPECT_EQ(next_waiting_transfer(queue), std::nullopt) << "the started item is active until it reports";
}

TEST(NextWaitingTransfer, OnlyAFinishedOrDiscardedItemLetsTheNextOneStart)
{
    for (const auto state : {sftp::TransferState::Waiting, sftp::TransferState::Running, sftp::TransferState::Asking,
                             sftp::TransferState::Reconnecting, sftp::TransferState::Stopped}) {
        std::vector<TransferQueueItem> queue{reporting(1, state), waiting(2)};
        EXPECT_EQ(next_waiting_transfer(queue), std::nullopt) << static_cast<int>(state);
        EXPECT_FALSE(queue[1].started);
    }
    std::vector<TransferQueueItem> queue{reporting(1, sftp::TransferState::Finished), waiting(2)};
    const auto started = next_waiting_transfer(queue);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->id, 2u);
}

TEST(NextWaitingTransfer, ItemsThatReportedOrStartedAreNeverStartedAgain)
{
    std::vector<TransferQueueItem> queue{reporting(1, sftp::TransferState::Finished), waiting(2)};
    queue[1].progress = sftp::TransferSnapshot{};
    queue[1].progress->state = sftp::TransferState::Finished;
    EXPECT_EQ(next_waiting_transfer(queue), std::nullopt);
}

} // namespace
} // namespace quorvex::explorer
