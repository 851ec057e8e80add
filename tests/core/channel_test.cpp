/*
 * Exercises the primitives that pass values and signals between threads: channels, oneshots,
 * watches, cancel tokens and wakers. The channel tests check order per producer, the end after the
 * last sender goes, and release of the queue when the receiver closes. Watches and tokens are
 * tested through version numbers, which tell a waiter whether it has missed a change. The last
 * test joins a channel to a poll loop by way of a waker.
 */
#include "core/channel.h"
#include "core/waker.h"

#include "support/result_matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <poll.h>

using namespace quorvex;
using namespace std::chrono_literals;

namespace {

struct Tagged {
    int producer;
    int sequence;
};

constexpr int kProducers = 4;
constexpr int kPerProducer = 20000;

// Takes the sender by value and gives each thread a copy, so the channel ends when the last thread
// has finished. The latch is captured by reference and must outlive the threads; the callers
// declare it before the vector whose destruction joins them.
std::vector<std::jthread> start_producers(Sender<Tagged> sender, std::latch& go)
{
    std::vector<std::jthread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, sender, &go] {
            // Holds the threads until all four and the test itself have arrived, hence the count
            // of kProducers + 1, so that the sends overlap.
            go.arrive_and_wait();
            for (int i = 0; i < kPerProducer; ++i)
                EXPECT_TRUE(sender.send({p, i}));
        });
    }
    return producers; // the original sender goes with this frame
}

void expect_complete_ordered_stream(Receiver<Tagged>& receiver)
{
    std::vector<int> next(kProducers, 0);
    int total = 0;
    while (auto message = receiver.recv()) {
        // next holds the sequence number due from each producer, so a lost, repeated or reordered
        // message fails at once. The order between different producers is left open.
        ASSERT_EQ(message->sequence, next[message->producer]) << "producer " << message->producer;
        ++next[message->producer];
        ++total;
    }
    EXPECT_EQ(total, kProducers * kPerProducer);
    EXPECT_TRUE(receiver.is_ended());
}

} // namespace

TEST(Channel, ManyProducersKeepTheirOrderAndTheEndComesAfterEveryMessage)
{
    auto [sender, receiver] = make_channel<Tagged>();
    std::latch go(kProducers + 1);
    auto producers = start_producers(std::move(sender), go);
    go.arrive_and_wait();
    expect_complete_ordered_stream(receiver);
}

TEST(Channel, MessagesQueuedBeforeTheLastSenderLeftAreStillDelivered)
{
    auto [sender, receiver] = make_channel<Tagged>();
    std::latch go(kProducers + 1);
    {
        auto producers = start_producers(std::move(sender), go);
        // Nothing is received until the block has joined the producers, so all 80000 messages must
        // fit in the queue; a send that waited for room would hang here.
        go.arrive_and_wait();
    } // every producer joined and every sender dropped before the first receive
    expect_complete_ordered_stream(receiver);
}

TEST(Channel, TryRecvAndRecvForTellEmptyTimedOutAndEnded)
{
    auto [sender, receiver] = make_channel<int>();
    EXPECT_EQ(receiver.try_recv(), std::unexpected(RecvError::Empty));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.recv_for(30ms), std::unexpected(RecvError::TimedOut));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    sender.send(7);
    EXPECT_EQ(receiver.recv_for(1s), 7);
    sender.send(8);
    // The queued 8 must still come out after the last sender is gone; only then does the receiver
    // report Ended, and it does so without waiting.
    sender.reset();
    EXPECT_EQ(receiver.try_recv(), 8);
    EXPECT_EQ(receiver.try_recv(), std::unexpected(RecvError::Ended));
    EXPECT_EQ(receiver.recv_for(1s), std::unexpected(RecvError::Ended));
    EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, BlockedReceiverWakesWhenTheLastSenderGoes)
{
    auto [sender, receiver] = make_channel<int>();
    Sender<int> second = sender;
    std::jthread dropper([s1 = std::move(sender), s2 = std::move(second)]() mutable {
        // One sender remains after this, so the receiver must not see the end yet. Whichever
        // thread runs first, recv has to return without a value once the second is reset.
        s1.reset();
        std::this_thread::yield();
        s2.reset();
    });
    EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, SendFailsAndQueueIsReleasedOnceTheReceiverIsGone)
{
    auto [sender, receiver] = make_channel<std::shared_ptr<int>>();
    auto payload = std::make_shared<int>(1);
    // The payload is moved into the queue, so the queued message holds the only strong reference
    // and expiry shows that close destroyed it.
    std::weak_ptr<int> watch = payload;
    EXPECT_TRUE(sender.send(std::move(payload)));
    EXPECT_FALSE(sender.is_closed());
    receiver.close();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(sender.is_closed());
    EXPECT_FALSE(sender.send(std::make_shared<int>(2)));
}

TEST(Channel, DroppingAReceiverWhoseQueueHoldsItsOwnSenderDoesNotDeadlock)
{
    auto [sender, receiver] = make_channel<std::function<void()>>();
    sender.send([keep = sender] {}); // a queued message that keeps this channel open
    sender.reset();
    // Closing destroys the queued function and with it the last sender, so the sender's own
    // teardown runs inside close. It would block for ever on a lock that close still held.
    receiver.close();
    SUCCEED();
}

TEST(Channel, NotifyCallbackRunsOnceOnTheNextSend)
{
    auto [sender, receiver] = make_channel<int>();
    int calls = 0;
    EXPECT_EQ(receiver.try_recv_or_notify([&] { ++calls; }), std::unexpected(RecvError::Empty));
    sender.send(1);
    // The callback is used up by the first send, so this one leaves the count at 1.
    sender.send(2);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(receiver.try_recv_or_notify([&] { ++calls; }), 1);
    EXPECT_EQ(receiver.try_recv_or_notify([&] { ++calls; }), 2);
    EXPECT_EQ(receiver.try_recv_or_notify([&] { ++calls; }), std::unexpected(RecvError::Empty));
    // The Empty result just above registered a new callback; cancelling it keeps the next send
    // from raising the count.
    receiver.cancel_notify();
    sender.send(3);
    EXPECT_EQ(calls, 1);
}

TEST(Oneshot, DeliversOneValueThenEnds)
{
    auto [sender, receiver] = make_oneshot<std::string>();
    EXPECT_TRUE(sender.send("done"));
    EXPECT_FALSE(sender.send("again"));
    EXPECT_EQ(receiver.recv(), "done");
    EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Oneshot, DroppedSenderEndsTheReceiverWithoutValue)
{
    auto [sender, receiver] = make_oneshot<int>();
    // The sender lives in the thread's function object, which is gone once the join returns, so
    // the receiver sees an end with no value.
    std::jthread([s = std::move(sender)] {}).join();
    EXPECT_EQ(receiver.recv_for(1s), std::unexpected(RecvError::Ended));
}

TEST(Watch, VersionsGrowAndWaitersSeeTheChange)
{
    Watch<std::string> watch("a");
    auto first = watch.get();
    EXPECT_EQ(first.value, "a");
    EXPECT_EQ(first.version, 0u);
    EXPECT_EQ(watch.wait_changed_for(0, 20ms), std::unexpected(RecvError::TimedOut));

    // Captures a copy, and its changes are seen through the original, so copies share one state.
    std::jthread writer([watch] {
        watch.set("b");
        watch.set("c");
    });
    auto changed = watch.wait_changed(0);
    ASSERT_TRUE(changed);
    // The reader may wake after "b" at version 1 or only after "c" at version 2; intermediate
    // values can be skipped.
    EXPECT_GE(changed->version, 1u);
    writer.join();
    EXPECT_EQ(watch.get().value, "c");
    EXPECT_EQ(watch.get().version, 2u);
    // A change made before the wait began still counts.
    auto late = watch.wait_changed(1);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->value, "c");
}

TEST(Watch, CloseEndsWaitsThatSawNoChange)
{
    Watch<int> watch(0);
    std::jthread closer([watch] { watch.close(); });
    EXPECT_EQ(watch.wait_changed(0), std::nullopt);
    // A set after close still counts: it raises the version to 1, so a wait from version 0 returns
    // it, while a wait from version 1 finds nothing newer and ends.
    watch.set(5);
    EXPECT_TRUE(watch.wait_changed(0).has_value());
    EXPECT_EQ(watch.wait_changed_for(1, 1s), std::unexpected(RecvError::Ended));
}

TEST(CancelToken, CancelFromAnotherThreadWakesAWaiter)
{
    CancelToken token;
    EXPECT_FALSE(token.wait_for(10ms));
    std::jthread canceller([token] { token.cancel(); });
    EXPECT_TRUE(token.wait_for(10s));
    EXPECT_TRUE(token.is_cancelled());
    auto version = token.watch().version();
    token.cancel();
    EXPECT_EQ(token.watch().version(), version); // cancelling is final and counted once
}

TEST(Waker, WakesAPollFromAnotherThread)
{
    auto waker = Waker::create();
    ASSERT_THAT(waker, Succeeded());
    EXPECT_FALSE(waker->consume());
    std::jthread other([w = *waker] {
        w.wake();
        w.wake();
    });
    pollfd fd{waker->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, 10000), 1);
    // Both wakes must be in before consuming, or the second could arrive after the first consume
    // and make the next check fail. Two wakes merge into one pending signal.
    other.join();
    EXPECT_TRUE(waker->consume());
    EXPECT_FALSE(waker->consume());
    fd.revents = 0;
    EXPECT_EQ(::poll(&fd, 1, 0), 0);
}

TEST(Waker, WakesAPollLoopWaitingOnAChannel)
{
    auto waker = Waker::create();
    ASSERT_THAT(waker, Succeeded());
    auto [sender, receiver] = make_channel<int>();
    std::jthread producer([s = std::move(sender)] {
        for (int i = 0; i < 100; ++i)
            s.send(i);
    });
    std::vector<int> got;
    for (;;) {
        // On Empty the callback is registered by the same call, so a message sent between this
        // check and the poll still signals the waker and is not missed.
        auto r = receiver.try_recv_or_notify([w = *waker] { w.wake(); });
        if (r) {
            got.push_back(*r);
            continue;
        }
        if (r.error() == RecvError::Ended)
            break;
        pollfd fd{waker->fd(), POLLIN, 0};
        // The producer's departure must also run the callback; otherwise a loop that had just
        // emptied the queue would time out here.
        ASSERT_EQ(::poll(&fd, 1, 10000), 1);
        // Clears the signal before the queue is tried again. A wake that comes later stays pending
        // for the next poll, while an uncleared one would make that poll return at once.
        waker->consume();
    }
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(got[i], i);
}
