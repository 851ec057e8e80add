// ForwardManager with scripted workers: the run states, which reports
// count, answers of other runs, the host store's saves and deletes, the
// start-up order, a runtime that cannot start, and quitting while
// workers do not answer or while their reports still flow.

#include "forward/manager.h"

#include "core/runtime.h"
#include "core/thread_name.h"
#include "host/store.h"
#include "support/qt_wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace quorvex::forward {
namespace {

using namespace std::chrono_literals;
using testing_support::wait_until;

// One scripted run: the test plays the worker. What the manager sends is
// taken off the control channel on the run's own runtime, as a worker would.
struct FakeRun {
    // The worker's end of the report channel. Dropping it with reset() plays a worker that
    // vanishes without a last report.
    Sender<ForwardWorkerEvent> events;
    host::ForwardRecord forward;
    host::ConnectionProfile profile;
    // Guards stops and answers, which the control task writes on the run's runtime while the test
    // thread reads them.
    std::mutex mutex;
    int stops = 0;
    // How many stops got_stop has already reported. Only got_stop touches it, so that each look
    // asks about new stops alone.
    int stops_seen = 0;
    std::vector<std::uint64_t> answers;
    // Answers a stop as a real worker does: a moment to close, then Finished.
    bool finish_on_stop = false;
    std::atomic<bool> finish_accepted{false};  // the manager's end of the channel took it
};

// Runs until the control channel closes. It shares ownership of the run, so the test may drop its
// own reference while this task is still going.
Task<void> take_controls(Receiver<ForwardControl> control, std::shared_ptr<FakeRun> run)
{
    while (auto message = co_await async_recv(control)) {
        bool stop = false;
        {
            // The lock covers only the bookkeeping and is gone before the co_await below. Held
            // across the suspension, it would block a test thread that polls the same counters.
            std::lock_guard lock(run->mutex);
            // Whatever is not an answer counts as a stop. The flag becomes true only when the
            // counter goes from 0 to 1, so a second stop, going from 1 to 2, does not send
            // Finished again.
            if (auto* answer = std::get_if<control::Answer>(&*message))
                run->answers.push_back(answer->token);
            else
                stop = ++run->stops == 1;
        }
        if (stop && run->finish_on_stop) {
            // The pause makes the end arrive noticeably after the stop, so a quit that did not
            // wait would be gone by then and the send below would be refused.
            co_await sleep_for(50ms);
            run->finish_accepted = run->events.send(worker_event::Finished{});
        }
    }
}

// Stands in for real workers and records each run in the order it was started, so runs[0] is the
// first run and a restart shows up as a new entry at the end. The factory captures this object by
// address, so it must outlive the manager that uses it.
class FakeWorkers
{
public:
    ForwardWorkerFactory factory()
    {
        return std::make_shared<const std::function<ForwardWorkerBody(const host::ForwardRecord&,
                                                                      const host::ConnectionProfile&)>>(
            [this](const host::ForwardRecord& forward, const host::ConnectionProfile& profile) -> ForwardWorkerBody {
                // The forward and the profile are captured by value, because the references passed
                // to the factory need not last until the body is called.
                return [this, forward, profile](Runtime& runtime, Receiver<ForwardControl> control,
                                                Sender<ForwardWorkerEvent> events) {
                    auto run = std::make_shared<FakeRun>();
                    run->events = std::move(events);
                    // Copied when the run starts, so a test has to set the flag before it calls
                    // start(); changing it later does not affect runs that already exist.
                    run->finish_on_stop = finish_on_stop;
                    run->forward = forward;
                    run->profile = profile;
                    // There is no lock on this list. The tests index it straight after start(),
                    // which relies on the body having been called by then; only the control task
                    // moves to the runtime.
                    runs.push_back(run);
                    runtime.spawn(take_controls(std::move(control), run));
                };
            });
    }
    std::vector<std::shared_ptr<FakeRun>> runs;
    bool finish_on_stop = false;
};

// Whether a Stop arrived since the last look.
bool got_stop(FakeRun& run)
{
    // Polls for up to 300 ms and returns early when a stop arrives. An expected absence therefore
    // costs the full 300 ms, and a stop that came later than that would be missed.
    const bool arrived = wait_until(
        [&] {
            std::lock_guard lock(run.mutex);
            return run.stops > run.stops_seen;
        },
        300ms);
    std::lock_guard lock(run.mutex);
    // Catches up with every stop so far, so two stops between looks are reported once. With stops
    // at 1 and stops_seen at 1, the next look is false until a second stop arrives.
    run.stops_seen = run.stops;
    return arrived;
}

// Waits for the first answer only and returns a copy. A test that expects several answers could
// see just the earliest, and one that expects none waits out the 300 ms.
std::vector<std::uint64_t> answers_of(FakeRun& run)
{
    (void)wait_until([&] { std::lock_guard lock(run.mutex); return !run.answers.empty(); }, 300ms);
    std::lock_guard lock(run.mutex);
    return run.answers;
}

// Two hosts in an in-memory store and a manager whose workers are scripted. No socket is opened,
// so the port numbers serve only to tell the forwards apart.
class ForwardManagerTest : public ::testing::Test
{
protected:
    ForwardManagerTest() : store(host::HostStore::in_memory())
    {
        host_a = store->create_host(host::HostSettings::make("a", "10.0.0.1", 22, "deploy", true, std::nullopt));
        host_b = store->create_host(host::HostSettings::make("b", "10.0.0.2", 22, "deploy", true, std::nullopt));
        manager = std::make_unique<ForwardManager>(*store, workers.factory());
    }

    // Port 8001 gives a forward named "f8001". The result of create_forward is dereferenced
    // unchecked, so the fields must be ones that the store accepts.
    host::ForwardId add_forward(host::HostId host, std::uint16_t port, bool auto_start = false)
    {
        host::ForwardFields fields;
        fields.host_id = host;
        fields.name = "f" + std::to_string(port);
        fields.kind = host::ForwardKind::Local;
        fields.bind_host = "127.0.0.1";
        fields.bind_port = port;
        fields.target = host::ForwardTarget{"127.0.0.1", 80};
        fields.auto_start = auto_start;
        return *store->create_forward(fields);
    }
    // This body runs before the members are destroyed, so the last reports are sent while the
    // manager, if the test has not reset it, still exists. A refused send is ignored, since the
    // run may already be over.
    ~ForwardManagerTest() override
    {
        // The scripted workers end when asked, so that the manager's quit does not wait for them.
        for (auto& run : workers.runs)
            (void)run->events.send(worker_event::Finished{});
    }

    // Waits until the manager has applied what the worker sent.
    bool applied(const std::function<bool()>& condition) { return wait_until(condition, 3s); }

    // The order of these members matters. They are destroyed in reverse, so the manager goes
    // first, while the store it refers to and the workers its factory points at are still there.
    FakeWorkers workers;
    std::unique_ptr<host::HostStore> store;
    host::HostId host_a = 0;
    host::HostId host_b = 0;
    std::unique_ptr<ForwardManager> manager;
};

// Three signals are counted side by side: forward_changed for a change of the run,
// forward_display_changed for anything that alters the forward's row, and changed for a redraw.
TEST_F(ForwardManagerTest, ReportsOfAnActiveRunBecomeItsStatus)
{
    const auto id = add_forward(host_a, 8001);
    QSignalSpy changed(manager.get(), &ForwardManager::forward_changed);
    QSignalSpy redraw(manager.get(), &ForwardManager::changed);
    QSignalSpy display(manager.get(), &ForwardManager::forward_display_changed);
    manager->start(id);
    // Checked without waiting: start() itself sets the status, before the worker has reported
    // anything.
    EXPECT_EQ(manager->status(id), ForwardStatus(status::Connecting{}));
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(workers.runs.size(), 1u);
    // The reference points at the shared object, not at the vector's slot, so it stays valid when
    // the list grows.
    FakeRun& run = *workers.runs[0];

    run.events.send(worker_event::Running{});
    ASSERT_TRUE(applied([&] { return manager->status(id) == ForwardStatus(status::Running{0}); }));
    run.events.send(worker_event::Connections{3});
    ASSERT_TRUE(applied([&] { return manager->status(id) == ForwardStatus(status::Running{3}); }));
    EXPECT_EQ(changed.count(), 2) << "a connection count is no change of the run";
    // The start, the first Running and the count of 3 each changed the row, while only the first
    // two changed the run.
    EXPECT_EQ(display.count(), 3) << "but it changes what the forward's row shows";
    EXPECT_EQ(manager->running_count(), 1u);

    run.events.send(worker_event::Running{});  // a new session starts from 0
    ASSERT_TRUE(applied([&] { return manager->status(id) == ForwardStatus(status::Running{0}); }));
    EXPECT_EQ(changed.count(), 3);

    run.events.send(worker_event::Reconnecting{1, 3, 1s});
    run.events.send(worker_event::Connections{3});  // ignored while reconnecting
    run.events.send(worker_event::Reconnecting{1, 3, 1s});  // a repeat changes nothing
    // Sent last as a marker. Reports are applied in the order sent, so once the notice is visible
    // the three before it have been handled, and the checks that some of them changed nothing are
    // meaningful.
    run.events.send(worker_event::Notice{"n"});
    ASSERT_TRUE(applied([&] { return manager->notice(id) == std::optional<std::string>("n"); }));
    EXPECT_EQ(manager->status(id), ForwardStatus(status::Reconnecting{1, 3}));
    // The run changed at the start, at both Running reports and at the first Reconnecting, which
    // makes 4. The row changed at those four, at the connection count and at the notice, which
    // makes 6.
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(display.count(), 6) << "the notice too";
    EXPECT_EQ(display.back().at(0).toLongLong(), id);
    EXPECT_GT(redraw.count(), changed.count());

    run.events.send(worker_event::Finished{});
    // An empty serial is the sign that the run has ended; the status alone cannot show it, since a
    // stop sets Stopped while the old worker is still closing.
    ASSERT_TRUE(applied([&] { return !manager->running_serial(id); }));
    EXPECT_EQ(manager->status(id), ForwardStatus(status::Stopped{}));
    EXPECT_EQ(manager->notice(id), std::optional<std::string>("n")) << "a notice outlives a finished run";
}

TEST_F(ForwardManagerTest, StartingARunningOrRestartingForwardChangesNothing)
{
    const auto id = add_forward(host_a, 8002);
    manager->start(id);
    // Created after the first start, so that start's own signal is not counted.
    QSignalSpy changed(manager.get(), &ForwardManager::forward_changed);
    manager->start(id);
    EXPECT_EQ(workers.runs.size(), 1u);
    EXPECT_EQ(changed.count(), 0);
    manager->restart(id);
    EXPECT_TRUE(got_stop(*workers.runs[0]));
    // The restart is announced once, and the start() that follows adds nothing, because the
    // forward is already on its way to a new run.
    EXPECT_EQ(changed.count(), 1);
    manager->start(id);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(manager->status(id), ForwardStatus(status::Connecting{}));
}

TEST_F(ForwardManagerTest, StartAfterStopWaitsForTheOldWorkerThenRunsWithTheNextSerial)
{
    const auto id = add_forward(host_a, 8003);
    manager->start(id);
    // The serial tells one run of a forward from the next; the old one is kept to compare with the
    // run that follows.
    const auto first = *manager->running_serial(id);
    manager->stop(id);
    EXPECT_TRUE(got_stop(*workers.runs[0]));
    EXPECT_EQ(manager->status(id), ForwardStatus(status::Stopped{}));
    // Only noted for now: the status shows Connecting at once, but the new worker has to wait
    // until the old one has ended.
    manager->start(id);
    EXPECT_EQ(manager->status(id), ForwardStatus(status::Connecting{}));
    EXPECT_EQ(workers.runs.size(), 1u) << "no second worker before the first has ended";
    // An end with an error text still counts as the end of the old run. Because a stop came first,
    // the text does not turn the forward into a failed one, and the waiting start goes ahead.
    workers.runs[0]->events.send(worker_event::Ended{"ignored after a stop"});
    ASSERT_TRUE(applied([&] { return workers.runs.size() == 2; }));
    EXPECT_EQ(manager->running_serial(id), first + 1);
    EXPECT_EQ(manager->status(id), ForwardStatus(status::Connecting{}));
}

TEST_F(ForwardManagerTest, StopAfterRestartStartsNothingNew)
{
    const auto id = add_forward(host_a, 8004);
    manager->start(id);
    manager->restart(id);
    // The later request wins: this stop cancels the start that the restart had left pending.
    manager->stop(id);
    workers.runs[0]->events.send(worker_event::Finished{});
    ASSERT_TRUE(applied([&] { return !manager->running_serial(id) && manager->status(id) == ForwardStatus(status::Stopped{}); }));
    // One more pass over the event queue gives a wrongly pending start the chance to show itself
    // before the runs are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(workers.runs.size(), 1u);
}

// Compares three ends: a report with a text fails with that text, a vanished worker fails with a
// general one, and an error after a stop leaves the forward stopped. Only the first two raise
// forward_failed.
TEST_F(ForwardManagerTest, EndsOfARunAndWhatIsKept)
{
    const auto failed = add_forward(host_a, 8005);
    const auto vanished = add_forward(host_a, 8006);
    const auto stopped = add_forward(host_a, 8007);
    QSignalSpy failures(manager.get(), &ForwardManager::forward_failed);
    manager->start(failed);
    manager->start(vanished);
    manager->start(stopped);
    workers.runs[0]->events.send(worker_event::Ended{"本机端口 8005 已被占用"});
    {
        auto gone = workers.runs[1];
        gone->events.reset();  // the worker went away without a last report
    }
    manager->stop(stopped);
    workers.runs[2]->events.send(worker_event::Ended{"too late"});
    // The failure count is part of the condition, so the statuses are not read before both
    // failures have been announced.
    ASSERT_TRUE(applied([&] { return !manager->running_serial(failed) && !manager->running_serial(vanished) &&
                                     manager->status(stopped) == ForwardStatus(status::Stopped{}) && failures.count() == 2; }));
    EXPECT_EQ(manager->status(failed), ForwardStatus(status::Failed{"本机端口 8005 已被占用"}));
    EXPECT_EQ(manager->status(vanished), ForwardStatus(status::Failed{"端口转发意外中止"}));
    EXPECT_EQ(manager->status(stopped), ForwardStatus(status::Stopped{}));

    QSignalSpy changed(manager.get(), &ForwardManager::forward_changed);
    manager->stop(failed);  // not running: clears the failure, still announced
    EXPECT_EQ(manager->status(failed), ForwardStatus(status::Stopped{}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(manager->status(12345), ForwardStatus(status::Stopped{})) << "never started";
}

// Where one forward's run is left before the counts are read.
enum class RunEnd { Connecting, Running, Reconnecting, Failed, Stopped, Stopping };

// One row of the table: how each forward's run is left, and the two counts that the manager should
// then give.
struct CountCase {
    const char* name;
    std::vector<RunEnd> runs;
    std::size_t running;  // the title bar's count: connecting or serving
    std::size_t active;   // what a restart interrupts: reconnecting ones too
};

TEST_F(ForwardManagerTest, CountsOfRunningAndOfActiveForwards)
{
    using enum RunEnd;
    // In the second row the two running and the one connecting make 3, while the failed and the
    // stopped one add nothing. In the third the reconnecting run is missing from the first count
    // but not from the second, giving 1 and 2.
    const CountCase cases[] = {
        {"none", {}, 0, 0},
        {"two_running_one_connecting_one_failed_one_stopped", {Running, Running, Connecting, Failed, Stopped}, 3, 3},
        {"reconnecting_is_active_but_not_running", {Reconnecting, Running}, 1, 2},
        {"a_run_being_stopped_counts_nowhere", {Stopping, Connecting}, 1, 1},
    };
    // Runs on across the cases instead of starting over, so the nine forwards take ports 8100 to
    // 8108 and no two share one.
    std::uint16_t port = 8100;
    for (const CountCase& c : cases) {
        std::vector<host::ForwardId> ids;
        for (RunEnd end : c.runs) {
            const auto id = add_forward(host_a, port++);
            ids.push_back(id);
            manager->start(id);
            // The run just started is the last in the list, because each body appends itself as it
            // is called.
            FakeRun& run = *workers.runs.back();
            // Branches that send a report wait until it has been applied; otherwise the counts
            // below could be read too early. Connecting needs no report, since start() sets it,
            // and Stopping deliberately withholds Finished so that the run stays half closed.
            switch (end) {
            case Connecting:
                break;
            case Running:
                run.events.send(worker_event::Running{});
                ASSERT_TRUE(applied([&] { return manager->status(id) == ForwardStatus(status::Running{0}); }));
                break;
            case Reconnecting:
                run.events.send(worker_event::Reconnecting{1, 3, 1s});
                ASSERT_TRUE(applied([&] { return manager->status(id) == ForwardStatus(status::Reconnecting{1, 3}); }));
                break;
            case Failed:
                run.events.send(worker_event::Ended{"本机端口已被占用"});
                ASSERT_TRUE(applied([&] { return !manager->running_serial(id); }));
                break;
            case Stopped:
                manager->stop(id);
                run.events.send(worker_event::Finished{});
                ASSERT_TRUE(applied([&] { return !manager->running_serial(id); }));
                break;
            case Stopping:
                manager->stop(id);
                break;
            }
        }
        EXPECT_EQ(manager->running_count(), c.running) << c.name;
        EXPECT_EQ(manager->active_count(), c.active) << c.name;
        // Clears the table row away. Each forward is stopped first, so that the Finished sent next
        // ends it for good, whatever state it was left in.
        for (host::ForwardId id : ids)
            manager->stop(id);
        for (auto& run : workers.runs)
            (void)run->events.send(worker_event::Finished{});
        // The next case counts from zero, so both counts must be back there first.
        ASSERT_TRUE(applied([&] { return manager->active_count() == 0 && manager->running_count() == 0; })) << c.name;
    }
}

TEST_F(ForwardManagerTest, QuestionsAndAnswersMatchTheirRun)
{
    const auto id = add_forward(host_b, 8008);
    QSignalSpy prompts(manager.get(), &ForwardManager::prompt_raised);
    manager->start(id);
    // An answer is addressed by forward, serial and token, so the serial of this run is kept for
    // use after the restart.
    const auto serial = *manager->running_serial(id);
    workers.runs[0]->events.send(worker_event::Prompt{ssh::Prompts{"SSH 登录", "", {{"密码", false}}}, 77});
    ASSERT_TRUE(applied([&] { return prompts.count() == 1; }));
    // The signal carries the prompt as a QVariant in the spy. The worker supplied only the
    // questions and the token; the forward, the host and the serial were added by the manager.
    const auto prompt = prompts[0][0].value<ForwardPrompt>();
    EXPECT_EQ(prompt.forward_id, id);
    EXPECT_EQ(prompt.host_id, host_b);
    EXPECT_EQ(prompt.serial, serial);
    EXPECT_EQ(prompt.token, 77u);

    manager->answer_prompt(id, serial + 100, 76, ssh::Cancelled{});  // another run's answer: dropped
    manager->answer_prompt(id, serial, 77, ssh::AcceptHostKey{});
    // The wrong answer was given first, so if it had passed it would stand in front of 77. Finding
    // 77 alone shows that it was dropped.
    EXPECT_EQ(answers_of(*workers.runs[0]), std::vector<std::uint64_t>{77});

    // A restarted forward runs with a new serial; the old run's answer is dropped.
    manager->restart(id);
    workers.runs[0]->events.send(worker_event::Prompt{ssh::Prompts{}, 78});  // dropped: being stopped
    // Travels behind the prompt on the same channel. Once the second run exists, the prompt has
    // been handled too, and a prompt count still at 1 shows that it was dropped.
    workers.runs[0]->events.send(worker_event::Finished{});
    ASSERT_TRUE(applied([&] { return workers.runs.size() == 2; }));
    EXPECT_EQ(prompts.count(), 1);
    // Uses the first run's serial while the second run is active. The forward is the same, so the
    // serial is the only thing that gives the answer away as old.
    manager->answer_prompt(id, serial, 79, ssh::AcceptHostKey{});
    EXPECT_TRUE(answers_of(*workers.runs[1]).empty());
}

TEST_F(ForwardManagerTest, FollowsTheHostStore)
{
    const auto on_a = add_forward(host_a, 8010);
    const auto also_on_a = add_forward(host_a, 8011);
    const auto on_b = add_forward(host_b, 8012);
    for (auto id : {on_a, also_on_a, on_b})
        manager->start(id);
    // Kept to show later that a mere rename does not begin a new run.
    const auto serial_b = *manager->running_serial(on_b);

    // Saving host a with other settings restarts both of its forwards, and only those.
    auto settings = host::HostSettings::make("a", "10.0.0.9", 22, "deploy", true, std::nullopt);
    ASSERT_TRUE(store->update_host(host_a, settings));
    EXPECT_TRUE(got_stop(*workers.runs[0]));
    EXPECT_TRUE(got_stop(*workers.runs[1]));
    // The forward on the other host must be left alone; this check waits the full 300 ms for a
    // stop that should not come.
    EXPECT_FALSE(got_stop(*workers.runs[2]));
    // Only the first run is allowed to finish, so exactly one new run follows and it lands at
    // index 3. The second forward on this host stays in its stopping state.
    workers.runs[0]->events.send(worker_event::Finished{});
    ASSERT_TRUE(applied([&] { return workers.runs.size() == 4; }));
    EXPECT_EQ(workers.runs[3]->profile.address, "10.0.0.9") << "the new run takes the saved settings";

    // The same settings again restart nothing.
    ASSERT_TRUE(store->update_host(host_a, settings));
    // Saving equal settings is not a change, so the new run must not be stopped.
    EXPECT_FALSE(got_stop(*workers.runs[3]));

    // A forward saved with another name keeps running; another port restarts it.
    auto fields = store->find_forward(on_b)->fields();
    // The name plays no part in how the forward runs, so the worker and its serial stay as they
    // are.
    fields.name = "renamed";
    ASSERT_TRUE(store->update_forward(on_b, fields));
    EXPECT_FALSE(got_stop(*workers.runs[2]));
    EXPECT_EQ(manager->running_serial(on_b), serial_b);
    // The same fields are reused with the new name, so the port is the only difference in this
    // save.
    fields.bind_port = 8013;
    ASSERT_TRUE(store->update_forward(on_b, fields));
    EXPECT_TRUE(got_stop(*workers.runs[2]));

    // Deleting a host stops its forwards at once.
    ASSERT_TRUE(store->delete_host(host_b));
    // Read without waiting, although the worker has not reported its end: deleting the host drops
    // the run at once instead of leaving it to close.
    EXPECT_EQ(manager->status(on_b), ForwardStatus(status::Stopped{}));
    EXPECT_FALSE(manager->running_serial(on_b));
}

// The forward on the second host was created first and is expected to start first. Grouping by
// host would give the opposite order, since host_a was created before host_b.
TEST_F(ForwardManagerTest, AutoStartFollowsTheStoreOrder)
{
    const auto second = add_forward(host_b, 8021, true);
    // Has no auto start, so it must be skipped: three forwards exist but only two runs may appear.
    add_forward(host_a, 8022, false);
    const auto first_in_a = add_forward(host_a, 8023, true);
    manager->start_auto_forwards();
    ASSERT_EQ(workers.runs.size(), 2u);
    EXPECT_EQ(workers.runs[0]->forward.id, second);
    EXPECT_EQ(workers.runs[1]->forward.id, first_in_a);
}

TEST_F(ForwardManagerTest, RuntimeThatCannotStartIsAFailure)
{
    const auto id = add_forward(host_a, 8030);
    QSignalSpy failures(manager.get(), &ForwardManager::forward_failed);
    // Throws the kind of error that std::thread raises when the system has no thread to give, so
    // the manager's handling can be tested without exhausting the machine.
    manager->set_runtime_factory([]() -> std::unique_ptr<Runtime> {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    manager->start(id);
    // The failure comes out of start() itself, so the serial, the signal and the status are
    // checked without waiting.
    EXPECT_FALSE(manager->running_serial(id));
    ASSERT_EQ(failures.count(), 1);
    // The system's wording can differ between platforms, so the expected text is built from the
    // same error code instead of being written out.
    const std::string want = "无法启动端口转发：" + std::make_error_code(std::errc::resource_unavailable_try_again).message();
    EXPECT_EQ(manager->status(id), ForwardStatus(status::Failed{want}));
}

TEST_F(ForwardManagerTest, QuitEndsEveryWorkerThreadWithinItsWait)
{
    for (std::uint16_t port = 8040; port < 8044; ++port)
        manager->start(add_forward(host_a, port));
    // Ports 8040 to 8043 give four forwards, and the count shows a named thread for each. Waiting
    // here makes sure that they exist before the quit, or the zero at the end would prove little.
    EXPECT_TRUE(wait_until([] { return count_threads_named("quorvex-forward") == 4u; }, 3s));
    const auto quitting = std::chrono::steady_clock::now();
    manager.reset();  // the scripted workers do not answer the stop
    // Cleared only after the manager is gone. Dropping the senders earlier would look like the
    // workers ending by themselves.
    workers.runs.clear();
    // The workers stay silent, so the quit has to give up on them. The limit covers all four
    // together, which leaves no room for a long wait on each in turn.
    EXPECT_LT(std::chrono::steady_clock::now() - quitting, 2500ms);
    // Checked without waiting: the threads must already be gone when the manager's destructor
    // returns.
    EXPECT_EQ(count_threads_named("quorvex-forward"), 0u);
}

// Quitting while every run has a backlog of reports and keeps sending from
// a thread of its own: nothing more reaches the manager once its
// destruction begins, the quit still waits for each worker's end, and
// afterwards every report is refused.
TEST_F(ForwardManagerTest, QuitWithReportsQueuedAndFlowingDeliversNothingAndWaitsForEachEnd)
{
    // Set before the starts, because each run copies the flag when it begins.
    workers.finish_on_stop = true;
    for (std::uint16_t port = 8050; port < 8054; ++port)
        manager->start(add_forward(host_a, port));
    ASSERT_EQ(workers.runs.size(), 4u);
    for (auto& run : workers.runs)
        (void)run->events.send(worker_event::Running{});
    // All four must be serving first, so that the signals of the start-up are over before the
    // counting begins.
    ASSERT_TRUE(applied([&] { return manager->running_count() == 4u; }));

    std::atomic<bool> quitting{false};
    std::atomic<int> reached_while_quitting{0};
    // Serves as the context of both connections and outlives the manager, so a call queued for it
    // can still be delivered, and counted, after the quit.
    QObject observer;
    // Counts only what arrives after the flag is raised; signals from the backlog before that
    // moment are legitimate.
    auto count = [&] {
        if (quitting)
            ++reached_while_quitting;
    };
    QObject::connect(manager.get(), &ForwardManager::changed, &observer, count);
    QObject::connect(manager.get(), &ForwardManager::forward_failed, &observer, count);

    std::vector<std::jthread> floods;
    std::atomic<int> refused{0};
    for (auto& run : workers.runs) {
        // Each thread has its own copy of the sender, so it can go on sending whatever happens to
        // the run's one.
        floods.emplace_back([events = run->events, &refused] {
            // A time limit keeps the test from hanging: a flood that is never refused ends after
            // 10 seconds without adding to refused, and the check for 4 fails.
            const auto give_up = std::chrono::steady_clock::now() + 10s;
            std::uint64_t n = 0;
            while (std::chrono::steady_clock::now() < give_up) {
                // The remainder makes the counts go 1, 2, up to 6, then 0 and round again, so each
                // report differs from the one before and cannot be dismissed as a repeat.
                if (!events.send(worker_event::Connections{++n % 7})) {
                    ++refused;  // the manager's end is gone
                    return;
                }
                std::this_thread::sleep_for(100us);
            }
        });
        // Builds the backlog, 1000 notices for each run. This loop does not process Qt events, so
        // the notices can pile up while the floods add to them.
        for (int i = 0; i < 1000; ++i)
            (void)run->events.send(worker_event::Notice{"queued " + std::to_string(i)});
    }

    // Raised before the reset, so that signals sent from within the manager's destructor are
    // counted as well.
    quitting = true;
    manager.reset();
    // The joins come before refused is read, so its value is final by then.
    for (std::jthread& flood : floods)
        flood.join();
    EXPECT_EQ(refused, 4) << "a run's reports were still taken after the quit";
    // Anything still posted to the event queue is delivered now, where it would be counted.
    // Deferred deletions are sent by hand because processEvents() alone does not carry them out
    // here, and the second pass picks up whatever they post.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();

    EXPECT_EQ(reached_while_quitting, 0);
    for (auto& run : workers.runs) {
        // The stop counter is written by the control task under this lock, so it is read under it
        // too.
        std::lock_guard lock(run->mutex);
        EXPECT_EQ(run->stops, 1);
        EXPECT_TRUE(run->finish_accepted) << "the quit did not wait for the worker's end";
        // With the manager gone, the channel has no receiver left, and a send must say so instead
        // of dropping the report silently.
        EXPECT_FALSE(run->events.send(worker_event::Running{}));
    }
    EXPECT_TRUE(wait_until([] { return count_threads_named("quorvex-forward") == 0u; }, 3s));
}

}  // namespace
}  // namespace quorvex::forward
