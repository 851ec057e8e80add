#include "core/main_thread.h"
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>
#include <vector>

using namespace quorvex;

namespace {

bool on_main_thread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

TEST(MainThread, PostFromAWorkerRunsOnTheMainThread)
{
    QObject context;
    MainThreadInbox inbox(&context);
    bool ran = false;
    bool was_main = false;
    std::jthread worker([&] {
        inbox.post([&] {
            ran = true;
            was_main = on_main_thread();
        });
    });
    worker.join();
    EXPECT_FALSE(ran); // queued, not called in place
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 5000));
    EXPECT_TRUE(was_main);
}

TEST(MainThread, PostsToADestroyedContextAreDropped)
{
    auto context = std::make_unique<QObject>();
    MainThreadInbox inbox(context.get());
    bool ran = false;
    std::jthread([&] { EXPECT_TRUE(inbox.post([&] { ran = true; })); }).join();
    context.reset(); // the queued call goes with its context
    EXPECT_FALSE(inbox.is_alive());
    std::jthread([&] { EXPECT_FALSE(inbox.post([&] { ran = true; })); }).join();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(ran);
}

TEST(MainThread, ReceiverMessagesArriveInOrderOnTheMainThreadThenTheEnd)
{
    QObject context;
    auto [sender, receiver] = make_channel<int>();
    std::vector<int> got;
    bool all_on_main = true;
    bool ended = false;
    new MainThreadPump<int>(
        std::move(receiver), {},
        [&](int value) {
            got.push_back(value);
            all_on_main = all_on_main && on_main_thread();
        },
        {}, [&] { ended = got.size() == 500; }, &context);
    {
        Runtime worker("quorvex-test-worker");
        worker.spawn([](Sender<int> tx) -> Task<void> {
            for (int i = 0; i < 500; ++i) {
                tx.send(i);
                if (i % 50 == 0)
                    co_await sleep_for(std::chrono::milliseconds(1));
            }
        }(std::move(sender)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
    }
    ASSERT_EQ(got.size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(got[i], i);
    EXPECT_TRUE(all_on_main);
}

// A flood is taken in turns of at most the batch, with the cadence between
// them; the first message after a quiet spell is taken at once.
TEST(MainThread, AFloodArrivesInTurnsOfTheBatch)
{
    QObject context;
    auto [sender, receiver] = make_channel<int>();
    std::vector<std::size_t> turns;
    new MainThreadPump<int>(std::move(receiver), {10, std::chrono::milliseconds(5)}, [](int) {},
                            [&](std::size_t count) { turns.push_back(count); }, {}, &context);
    for (int i = 0; i < 25; ++i)
        sender.send(i);
    EXPECT_TRUE(QTest::qWaitFor([&] { return turns.size() == 3; }, 5000));
    EXPECT_EQ(turns, (std::vector<std::size_t>{10, 10, 5}));
    sender.send(25);
    EXPECT_TRUE(QTest::qWaitFor([&] { return turns.size() == 4; }, 5000));
    EXPECT_EQ(turns.back(), 1u);
}

TEST(MainThread, DeliveryStopsWhenItsContextIsDestroyed)
{
    auto context = std::make_unique<QObject>();
    auto [sender, receiver] = make_channel<int>();
    int delivered = 0;
    new MainThreadPump<int>(std::move(receiver), {}, [&](int) { ++delivered; }, {}, {}, context.get());
    sender.send(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return delivered == 1; }, 5000));
    context.reset();
    std::jthread([&] { EXPECT_FALSE(sender.send(2)); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 1);
}

// An owner that shuts down takes the receiver back: what was queued stays
// in it, in order, and nothing more reaches the callbacks.
TEST(MainThread, ATakenBackReceiverKeepsTheQueueAndEndsDelivery)
{
    QObject context;
    auto [sender, receiver] = make_channel<int>();
    std::vector<int> delivered;
    auto* pump = new MainThreadPump<int>(std::move(receiver), {}, [&](int value) { delivered.push_back(value); }, {},
                                         {}, &context);
    sender.send(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.size() == 1; }, 5000));
    std::jthread([&] {
        sender.send(2); // wakes the pump from a worker
        sender.send(3);
    }).join();
    Receiver<int> back = pump->take_receiver();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, std::vector<int>{1});
    EXPECT_TRUE(sender.send(4)); // the receiver lives on with its new owner
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, std::vector<int>{1});
    std::vector<int> rest;
    while (auto value = back.try_recv())
        rest.push_back(*value);
    EXPECT_EQ(rest, (std::vector<int>{2, 3, 4}));
}

// A pump let go from inside its own callback finishes the turn without
// taking more, is deleted from the event loop, and its receiver goes with it.
TEST(MainThread, APumpRetiredInItsCallbackTakesNothingMoreAndGoes)
{
    QObject context;
    auto [sender, receiver] = make_channel<int>();
    int delivered = 0;
    QPointer<PumpBase> pump;
    pump = new MainThreadPump<int>(
        std::move(receiver), {},
        [&](int) {
            ++delivered;
            pump->retire();
        },
        {}, {}, &context);
    for (int i = 0; i < 3; ++i)
        sender.send(i);
    EXPECT_TRUE(QTest::qWaitFor([&] { return pump.isNull(); }, 5000));
    EXPECT_EQ(delivered, 1);
    EXPECT_FALSE(sender.send(3));
}
