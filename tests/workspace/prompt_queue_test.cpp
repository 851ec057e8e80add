// The connection prompt queue with fake requesters and a fake dialog layer.

#include "workspace/prompt_queue.h"
#include "support/qt_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <vector>

namespace quorvex::workspace {
namespace {

// Runs a prompt queue against recording hooks and checks which question reaches the screen, who
// receives the answer and what leaves the queue. Each test queues questions under a requester, a
// host number and a prompt id, then waits until the fake has logged an opening. The fake feeds
// state back: its set of open dialogs and its list of vanished requesters are what the queue sees
// of the outside. A question that was opened keeps its id in that set until it is answered through
// the fixture or closed by the queue, and the next one waits for that.
struct Delivery {
    PromptRequester requester;
    std::uint64_t prompt_id = 0;
    std::size_t answer_index = 0;
};

class FakeHooks final : public PromptHooks
{
public:
    // A requester counts as existing unless a test has listed it in `vanished`, so the other tests
    // need no set-up here.
    bool requester_exists(const PromptRequester& r) const override
    {
        for (const auto& gone : vanished) {
            if (gone == r)
                return false;
        }
        return true;
    }
    void deliver_prompt_answer(const PromptRequester& r, std::uint64_t id, ssh::PromptAnswer answer) override
    {
        // Keeps the index of the variant alternative instead of the answer itself; the tests read
        // index 2 as Cancelled.
        deliveries.push_back({r, id, answer.index()});
    }
    // Any id left in open_dialogs keeps this true, so a test that wants the next question must
    // first get the current one closed.
    bool is_dialog_open() const override { return other_dialog || !open_dialogs.empty(); }
    void open_prompt_dialog(const AuthenticationPrompt& p) override
    {
        // The set holds what is on screen now, while `opened` is the full history; tests wait on
        // the history because its size does not shrink when a dialog closes.
        open_dialogs.insert(p.request.id);
        opened.push_back(p.request.id);
        opened_after_ms.push_back(clock.elapsed());
    }
    // Erasing an id that is not in the set does nothing, so closing a dialog twice does no harm.
    void close_prompt_dialog(std::uint64_t id) override { open_dialogs.erase(id); }
    void prompt_cancelled(const PromptRequester& r) override { cancelled.push_back(r); }
    void record_connection(std::int64_t host) override { recorded.push_back(host); }

    std::vector<PromptRequester> vanished;
    // Stands for a dialog that the queue did not open itself.
    bool other_dialog = false;
    std::set<std::uint64_t> open_dialogs;
    std::vector<std::uint64_t> opened;
    std::vector<qint64> opened_after_ms;
    std::vector<Delivery> deliveries;
    std::vector<PromptRequester> cancelled;
    std::vector<std::int64_t> recorded;
    QElapsedTimer clock;
};

using ::quorvex::testing_support::wait_until;

// One question with a single field; the id is what ties an opening, an answer and a delivery
// together in the checks.
ssh::PromptRequest password_question(std::uint64_t id)
{
    return ssh::PromptRequest{ssh::Prompts{"SSH 登录", "请输入登录密码", {ssh::PromptField{"密码", false}}}, id};
}

class PromptQueueTest : public ::testing::Test
{
protected:
    // The clock starts before any question can be queued, so an opening time recorded later covers
    // at least the whole wait of that question.
    PromptQueueTest() { hooks.clock.start(); }
    // The user answers the open dialog (the dialog framework then closes it).
    void answer(const PromptRequester& r, std::uint64_t id, ssh::PromptAnswer a)
    {
        // The queue gets the answer while the dialog still counts as open; the id is erased
        // afterwards, which lets the next question open.
        queue.answer_connection_prompt(r, id, std::move(a));
        hooks.open_dialogs.erase(id);
    }
    // Must stay above `queue`, which is built from it: members are destroyed in reverse order, so
    // the queue goes first.
    FakeHooks hooks;
    PromptQueue queue{hooks};
};

TEST_F(PromptQueueTest, OneDialogAtATimeInArrivalOrderAfterTheWait)
{
    const TerminalTab first{1};
    const SftpSide second{7, 3};
    queue.watch_authentication_prompts(first, 10, password_question(101));
    queue.watch_authentication_prompts(second, 20, password_question(102));
    ASSERT_TRUE(wait_until([&] { return hooks.opened.size() == 1; }));
    EXPECT_EQ(hooks.opened.front(), 101u);
    // A lower bound is all that can be checked, since a busy machine may open the dialog later.
    EXPECT_GE(hooks.opened_after_ms.front(), PromptQueue::kWaitMs);
    // The second waits while the first is on screen.
    EXPECT_FALSE(wait_until([&] { return hooks.opened.size() == 2; }, std::chrono::milliseconds(200)));

    // One text for the one field of the question.
    std::vector<SecretString> texts;
    texts.emplace_back(std::string("pw"));
    answer(first, 101, ssh::Responses{std::move(texts)});
    ASSERT_TRUE(wait_until([&] { return hooks.opened.size() == 2; }));
    EXPECT_EQ(hooks.opened.back(), 102u);
    ASSERT_EQ(hooks.deliveries.size(), 1u);
    EXPECT_EQ(hooks.deliveries[0].requester, PromptRequester(first));
    EXPECT_EQ(hooks.deliveries[0].prompt_id, 101u);
    // Host 10 is recorded once its question has been answered with texts; host 20 is absent
    // although its question is already on screen.
    EXPECT_EQ(hooks.recorded, std::vector<std::int64_t>{10});
}

TEST_F(PromptQueueTest, AnswerMustMatchRequesterGenerationAndId)
{
    // Differs from the SftpSide{7, 4} used below in the second number alone, which is enough for
    // the answer to be refused.
    const SftpSide side{7, 3};
    queue.watch_authentication_prompts(side, 20, password_question(201));
    ASSERT_TRUE(wait_until([&] { return hooks.opened.size() == 1; }));
    EXPECT_FALSE(queue.answer_connection_prompt(SftpSide{7, 4}, 201, ssh::Cancelled{})); // another connection
    EXPECT_FALSE(queue.answer_connection_prompt(side, 999, ssh::Cancelled{}));
    // A refused answer delivers nothing and leaves the question in place, so the right one is
    // still accepted next.
    EXPECT_TRUE(hooks.deliveries.empty());
    EXPECT_TRUE(queue.answer_connection_prompt(side, 201, ssh::Cancelled{}));
    // The queue is called directly here, so 201 still counts as an open dialog in the fake; the
    // refusal comes from the queue's own record of the question.
    EXPECT_FALSE(queue.answer_connection_prompt(side, 201, ssh::Cancelled{})); // a second submit
    EXPECT_EQ(hooks.deliveries.size(), 1u);
    EXPECT_TRUE(hooks.cancelled.empty()); // the SFTP worker handles its own Cancel
}

TEST_F(PromptQueueTest, CancelledTerminalPromptEndsItsConnection)
{
    queue.watch_authentication_prompts(TerminalTab{4}, 40, password_question(301));
    ASSERT_TRUE(wait_until([&] { return hooks.opened.size() == 1; }));
    queue.cancel_prompt(TerminalTab{4}, 301);
    // A terminal tab's cancel is reported through prompt_cancelled, unlike that of the SFTP side
    // in the test before.
    EXPECT_EQ(hooks.cancelled, std::vector<PromptRequester>{TerminalTab{4}});
}

TEST_F(PromptQueueTest, DroppedRequesterClosesOnlyItsOwnDialogAndGetsCancel)
{
    queue.watch_authentication_prompts(TerminalTab{1}, 10, password_question(401));
    // Same requester as 401, so the drop has to take both a question on screen and one still
    // waiting.
    queue.watch_authentication_prompts(TerminalTab{1}, 10, password_question(402));
    ASSERT_TRUE(wait_until([&] { return hooks.opened.size() == 1; }));
    queue.drop_pending_prompts(TerminalTab{1}); // the tab reconnects
    EXPECT_TRUE(hooks.open_dialogs.empty());
    // 402 leaves without a delivery: the one delivery checked below belongs to 401, which had been
    // shown.
    EXPECT_EQ(queue.queued_count(), 0u);
    ASSERT_EQ(hooks.deliveries.size(), 1u);
    EXPECT_EQ(hooks.deliveries[0].prompt_id, 401u);
    EXPECT_EQ(hooks.deliveries[0].answer_index, 2u); // Cancelled
    EXPECT_TRUE(hooks.cancelled.empty());            // no "连接已取消" from the queue
}

TEST_F(PromptQueueTest, DroppingAHostTakesItsTabQuestionsAndLeavesItsForwards)
{
    queue.watch_authentication_prompts(TerminalTab{1}, 10, password_question(601)); // on screen
    queue.watch_authentication_prompts(SftpSide{2, 1}, 10, password_question(602));
    queue.watch_authentication_prompts(PortForward{3, 1}, 10, password_question(603));
    queue.watch_authentication_prompts(TerminalTab{4}, 20, password_question(604)); // another host
    ASSERT_TRUE(wait_until([&] { return hooks.opened.size() == 1; }));

    queue.drop_host_prompts(10);
    EXPECT_TRUE(hooks.open_dialogs.empty());
    ASSERT_EQ(hooks.deliveries.size(), 1u); // only the question on screen is answered
    EXPECT_EQ(hooks.deliveries[0].prompt_id, 601u);
    EXPECT_EQ(hooks.deliveries[0].answer_index, 2u); // Cancelled
    // Of the four, 601 was closed and 602 removed, both for host 10. The forward's 603 stays
    // although it has the same host, and 604 belongs to host 20, which makes 2.
    EXPECT_EQ(queue.queued_count(), 2u);

    // No answer is needed to get here, because the drop closed the dialog of 601 itself.
    ASSERT_TRUE(wait_until([&] { return hooks.opened.size() == 2; }));
    EXPECT_EQ(hooks.opened[1], 603u); // the forward's question keeps its turn
    // Goes through the fixture so that 603 leaves the open set; otherwise 604 would wait for good.
    answer(PortForward{3, 1}, 603, ssh::Cancelled{});
    ASSERT_TRUE(wait_until([&] { return hooks.opened.size() == 3; }));
    EXPECT_EQ(hooks.opened[2], 604u);
}

TEST_F(PromptQueueTest, ForwardPromptsOfOtherRunsLeaveTheQueue)
{
    queue.watch_authentication_prompts(PortForward{3, 1}, 10, password_question(701)); // on screen
    queue.watch_authentication_prompts(PortForward{3, 1}, 10, password_question(702));
    queue.watch_authentication_prompts(PortForward{3, 2}, 10, password_question(703));
    queue.watch_authentication_prompts(PortForward{4, 1}, 10, password_question(704)); // another forward
    ASSERT_TRUE(wait_until([&] { return hooks.opened.size() == 1; }));

    queue.drop_forward_prompts(3, 2); // run 2 is the forward's active run now
    EXPECT_TRUE(hooks.open_dialogs.empty());
    ASSERT_EQ(hooks.deliveries.size(), 1u);
    EXPECT_EQ(hooks.deliveries[0].prompt_id, 701u);
    EXPECT_EQ(hooks.deliveries[0].answer_index, 2u); // Cancelled, which the old run no longer takes
    EXPECT_TRUE(hooks.cancelled.empty()) << "a dropped question stops nothing";
    // 701 and 702 belong to run 1 of forward 3 and go. 703 is of run 2 and 704 of forward 4, so 2
    // remain.
    EXPECT_EQ(queue.queued_count(), 2u);

    // With no run to keep, every question of forward 4 goes, here 704, and the count falls from 2
    // to 1.
    queue.drop_forward_prompts(4, std::nullopt); // forward 4 no longer runs
    EXPECT_EQ(queue.queued_count(), 1u);
    ASSERT_TRUE(wait_until([&] { return hooks.opened.size() == 2; }));
    EXPECT_EQ(hooks.opened[1], 703u);
}

TEST_F(PromptQueueTest, WaitsForOtherDialogsAndSkipsVanishedRequesters)
{
    // Both conditions are set before anything is queued, so they hold from the queue's first look
    // at them.
    hooks.other_dialog = true;
    hooks.vanished.push_back(TerminalTab{5});
    queue.watch_authentication_prompts(TerminalTab{5}, 50, password_question(501));
    queue.watch_authentication_prompts(PortForward{9, 2}, 90, password_question(502));
    EXPECT_FALSE(wait_until([&] { return !hooks.opened.empty(); }, std::chrono::milliseconds(200)));
    hooks.other_dialog = false;
    ASSERT_TRUE(wait_until([&] { return !hooks.opened.empty(); }));
    // Compares the whole history, which shows that 501 was passed over although it came first.
    EXPECT_EQ(hooks.opened, std::vector<std::uint64_t>{502});
}

} // namespace
} // namespace quorvex::workspace
