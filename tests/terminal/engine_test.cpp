/*
 * Runs the engine against a scripted transport and checks what comes out on both sides: the
 * screen, status and title towards the view, and the messages towards the transport. A test pushes
 * transport events into target->feed, pumps the engine until the expected state shows or a
 * deadline passes, and reads what the transport received from target->seen. Parsing goes on in
 * another thread, so a test has to wait for a visible effect before it relies on it. The output
 * budget and the title cleaning are plain code and are tested without an engine, apart from one
 * test that runs the budget through a real parser.
 */
#include "terminal/engine.h"

#include "engine_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::terminal {
namespace {

using testing_support::pump_until;
using testing_support::screen_text;
using testing_support::ScriptedTarget;
using testing_support::ScriptedTransport;

// Gives each test an engine of its own, wired to a scripted target that the test keeps hold of, so
// that it can play the transport's part.
class EngineTest : public testing::Test
{
protected:
    // The engine is built from target, and the reference is taken from engine_owner, so the three
    // members must stay declared in the order target, engine_owner, engine.
    EngineTest()
        : target(std::make_shared<ScriptedTarget>()), engine_owner(std::make_unique<TerminalEngine>(target)),
          engine(*engine_owner)
    {
    }
    void TearDown() override
    {
        // From here on the engine reference dangles. The feed sender is dropped after the engine,
        // since a scripted transport returns when its feed ends, and the wait then proves that no
        // thread leaks into the next test.
        engine_owner.reset();
        target->feed.reset();
        EXPECT_TRUE(testing_support::wait_for_engine_threads_to_end());
    }

    void feed(TransportEvent e) { ASSERT_TRUE(target->feed.send(std::move(e))); }
    void feed_output(std::string bytes) { feed(transport_event::Output{std::move(bytes)}); }
    // Input written before the Connected event is dropped, so tests that write input call this
    // first. The status is polled while pumping, because the event has to travel through the
    // engine before it shows.
    void connect()
    {
        feed(transport_event::Connected{});
        ASSERT_TRUE(pump_until(engine, [&] { return engine.status().kind == TransportStatus::Kind::Connected; }));
    }
    // The next Write the transport received (pumping meanwhile), skipping other messages.
    std::optional<std::string> next_write()
    {
        std::optional<std::string> got;
        // Stops at the first Write and leaves later messages queued, so successive calls return
        // writes in the order they were sent. At the deadline the result stays empty, which
        // compares unequal to any expected string.
        pump_until(engine, [&] {
            while (auto m = target->seen.try_recv()) {
                if (auto* w = std::get_if<message::Write>(&*m)) {
                    got = w->bytes;
                    return true;
                }
            }
            return false;
        });
        return got;
    }
    // Empties the queue without pumping and throws away messages that are not writes, so a caller
    // that needs several rounds must collect the results itself.
    std::vector<std::string> writes_so_far()
    {
        std::vector<std::string> out;
        while (auto m = target->seen.try_recv())
            if (auto* w = std::get_if<message::Write>(&*m))
                out.push_back(w->bytes);
        return out;
    }
    // Tests also use this as a barrier: once the last text of a chunk is on the screen, whatever
    // came before it in the same chunk has been parsed.
    bool screen_contains(std::string_view needle)
    {
        return pump_until(engine, [&] { return screen_text(engine.snapshot()).find(needle) != std::string::npos; });
    }

    std::shared_ptr<ScriptedTarget> target;
    std::unique_ptr<TerminalEngine> engine_owner;
    TerminalEngine& engine;
};

TEST_F(EngineTest, EscapeSplitAcrossChunksColoursText)
{
    // The sequence ESC [31m is cut after the 3, so the parser must keep its half-read parameter
    // between chunks. Starting afresh with the second chunk would print "1mX" instead of a red X.
    feed_output("\x1b[3");
    feed_output("1mX");
    ASSERT_TRUE(screen_contains("X"));
    const TerminalSnapshot snap = engine.snapshot();
    EXPECT_EQ(snap.at(0, 0).text, "X");
    EXPECT_EQ(snap.at(0, 0).foreground, Color::named(1));
}

// Calls start() directly and reads the event channel itself, because an engine object would
// consume the redraws that are to be counted. The whole burst is queued before the engine starts,
// so the parser finds it waiting.
TEST(EngineStart, BurstOfOutputQueuesOneRedraw)
{
    auto [ui_tx, ui_rx] = make_channel<TaggedEngineEvent>();
    auto [feed_tx, feed_rx] = make_channel<TransportEvent>();
    auto [seen_tx, seen_rx] = make_channel<TransportMessage>();
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(feed_tx.send(transport_event::Output{"x"}));
    ASSERT_TRUE(feed_tx.send(transport_event::Latency{7, 8})); // marks the end of the burst
    EngineHandle handle = TerminalEngine::start(
        5, TerminalSize{}, std::make_unique<ScriptedTransport>(std::move(feed_rx), std::move(seen_tx)), ui_tx);
    int redraws = 0;
    for (;;) {
        auto item = ui_rx.recv_for(testing_support::kDeadline);
        ASSERT_TRUE(item) << "the burst never ended";
        EXPECT_EQ(item->generation, 5u);
        if (std::holds_alternative<engine_event::Redraw>(item->event))
            ++redraws;
        // Latency was sent after the 1000 outputs, so once it arrives the redraw for the burst has
        // already been counted.
        if (std::holds_alternative<engine_event::Latency>(item->event))
            break;
    }
    EXPECT_EQ(redraws, 1);
    feed_tx.reset(); // the transport returns, and with it both threads
    EXPECT_TRUE(testing_support::wait_for_engine_threads_to_end());
}

// Takes from the output budget for every chunk, as a pseudo-terminal reader does.
class BudgetedTransport final : public TerminalTransport
{
public:
    // The transport is created inside the engine, out of the test's reach. The shared slot is how
    // the budget object gets back to the test.
    BudgetedTransport(std::vector<std::string> chunks, std::shared_ptr<std::shared_ptr<OutputBudget>> seen_budget)
        : m_chunks(std::move(chunks)), m_seen_budget(std::move(seen_budget))
    {
    }
    // Hands over all chunks first, then stays until it is told to close. Returning early would end
    // the session while the test still looks at it.
    Result<void> run(const TerminalSize&, Receiver<TransportMessage> messages, Sender<TransportEvent> events) override
    {
        *m_seen_budget = output_budget();
        for (std::string& chunk : m_chunks) {
            // The size has to be taken before the chunk is moved away in the next statement. With
            // the budget used up, this call blocks until the parser gives bytes back.
            output_budget()->take(chunk.size());
            (void)events.send(transport_event::Output{std::move(chunk)});
        }
        while (auto m = messages.recv())
            if (std::holds_alternative<message::Close>(*m))
                break;
        return {};
    }

private:
    std::vector<std::string> m_chunks;
    std::shared_ptr<std::shared_ptr<OutputBudget>> m_seen_budget;
};

class BudgetedTarget final : public TerminalTarget
{
public:
    explicit BudgetedTarget(std::vector<std::string> chunks) : m_chunks(std::move(chunks)) {}
    // Copies the chunks instead of moving them, since the method is const and the target may be
    // asked for a transport again.
    std::unique_ptr<TerminalTransport> into_transport() const override
    {
        return std::make_unique<BudgetedTransport>(m_chunks, budget);
    }
    // The outer pointer is shared with the transport and exists from the start; the inner one is
    // empty until run() fills it.
    std::shared_ptr<std::shared_ptr<OutputBudget>> budget = std::make_shared<std::shared_ptr<OutputBudget>>();

private:
    std::vector<std::string> m_chunks;
};

TEST(EngineOutputBudget, ParserGivesBackWhatItParsed)
{
    // Four times the budget: the transport would wait for ever if parsed
    // output were not given back.
    std::vector<std::string> chunks(4 * kOutputBudgetBytes / 4096, std::string(4096, 'a'));
    // The marker replaces the last block and starts on a new line, so that it is not split by the
    // wrapping of the long run of 'a' before it.
    chunks.back() = "\r\nlast-chunk";
    auto target = std::make_shared<BudgetedTarget>(chunks);
    {
        // The inner scope destroys the engine before the wait for its threads below; otherwise
        // they would still be running.
        TerminalEngine engine(target);
        ASSERT_TRUE(pump_until(engine, [&] {
            return screen_text(engine.snapshot()).find("last-chunk") != std::string::npos;
        }));
        // The slot was filled before the first chunk was sent, so it can be read here once the
        // last chunk is on the screen.
        ASSERT_TRUE(*target->budget);
        EXPECT_EQ((*target->budget)->outstanding(), 0u);
    }
    EXPECT_TRUE(testing_support::wait_for_engine_threads_to_end());
}

// Runs `take` on its own thread; true when it returned before the deadline.
bool take_returns(OutputBudget& budget, std::size_t bytes, const std::function<void()>& meanwhile)
{
    // The promise is fulfilled after take() has returned, which lets the caller wait with a
    // deadline. A plain join would hang the whole test run if take() never came back.
    std::promise<void> returned;
    std::future<void> done = returned.get_future();
    std::thread taker([&] {
        budget.take(bytes);
        returned.set_value();
    });
    // Nothing makes the taker start waiting before this runs. Either order must give the same
    // result: a take that comes late finds the room already made, or the budget already closed.
    meanwhile();
    const bool ok = done.wait_for(testing_support::kDeadline) == std::future_status::ready;
    if (ok)
        taker.join();
    else
        taker.detach(); // reported as a failure; the process ends soon
    return ok;
}

// Follows the count through its edges: 60 + 30 = 90, less 60 leaves 30, and giving back more than
// is outstanding stops at 0 instead of wrapping round the unsigned count.
TEST(OutputBudget, CountsWhatIsTakenAndGivenBack)
{
    OutputBudget budget(100);
    budget.take(60);
    budget.take(30);
    EXPECT_EQ(budget.outstanding(), 90u);
    budget.give_back(60);
    EXPECT_EQ(budget.outstanding(), 30u);
    budget.give_back(500); // never below nothing
    EXPECT_EQ(budget.outstanding(), 0u);
    budget.give_back(10); // output of a transport that takes nothing
    EXPECT_EQ(budget.outstanding(), 0u);
    budget.take(1000); // one chunk larger than the limit passes when nothing is outstanding
    EXPECT_EQ(budget.outstanding(), 1000u);
}

TEST(OutputBudget, FullBudgetWaitsUntilParsedOutputIsGivenBack)
{
    OutputBudget budget(100);
    budget.take(100);
    // With 100 of 100 taken, 10 more must wait. Giving back 50 leaves 50, the waiting take goes
    // through, and the count ends at 50 + 10 = 60.
    EXPECT_TRUE(take_returns(budget, 10, [&] { budget.give_back(50); }));
    EXPECT_EQ(budget.outstanding(), 60u);
}

TEST(OutputBudget, CloseReleasesAWaitingReader)
{
    OutputBudget budget(100);
    budget.take(100);
    EXPECT_TRUE(take_returns(budget, 10, [&] { budget.close(); }));
    budget.take(500); // after close nothing waits or counts
    // The 100 bytes taken before the close are gone from the count as well, not just the later
    // takes.
    EXPECT_EQ(budget.outstanding(), 0u);
}

// The name becomes part of the test's name, so it must be unique in the table and consist of
// letters, digits and underscores.
struct ColorQueryCase {
    const char* name;
    const char* output;
    const char* want_reply;
};

// A reply ends with the same terminator as its query, BEL or ESC \, and writes each 8-bit channel
// twice to make 16 bits, so 1e becomes 1e1e. Palette entry 196 is 16 + 36 * 5, the pure red corner
// of the colour cube. The fallback rows hold because no test here hands over default colours
// first.
const ColorQueryCase kColorQueryCases[] = {
    {"background_fallback", "\x1b]11;?\x07", "\x1b]11;rgb:1e1e/1e1e/1e1e\x07"},
    {"foreground_fallback_st", "\x1b]10;?\x1b\\", "\x1b]10;rgb:e0e0/e0e0/e0e0\x1b\\"},
    {"palette_default", "\x1b]4;1;?\x07", "\x1b]4;1;rgb:d7d7/0000/0000\x07"},
    {"palette_cube", "\x1b]4;196;?\x07", "\x1b]4;196;rgb:ffff/0000/0000\x07"},
    {"palette_set_by_application", "\x1b]4;1;rgb:ff/00/00\x07\x1b]4;1;?\x07", "\x1b]4;1;rgb:ffff/0000/0000\x07"},
};

class EngineColorQuery : public EngineTest, public testing::WithParamInterface<ColorQueryCase>
{
};

TEST_P(EngineColorQuery, RepliesInXtermFormat)
{
    // There is no connect() here: replies to queries reach the transport even before Connected,
    // unlike typed input.
    feed_output(GetParam().output);
    EXPECT_EQ(next_write(), GetParam().want_reply);
}

INSTANTIATE_TEST_SUITE_P(All, EngineColorQuery, testing::ValuesIn(kColorQueryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Colour queries are answered with what the view paints: the colours it
// handed over (its theme), swapped while the screen is shown in reverse.
TEST_F(EngineTest, ColorQueriesAnswerThePaintedDefaults)
{
    // The order is foreground, background, cursor, as the replies to queries 10, 11 and 12 below
    // show.
    engine.set_default_colors({{0x0a, 0x0b, 0x0c}, {0xfa, 0xfb, 0xfc}, {0x10, 0x20, 0x30}});
    feed_output("\x1b]11;?\x07");
    EXPECT_EQ(next_write(), "\x1b]11;rgb:fafa/fbfb/fcfc\x07");
    // Two queries in one chunk give two separate writes, in the order asked.
    feed_output("\x1b]10;?\x07\x1b]12;?\x07");
    EXPECT_EQ(next_write(), "\x1b]10;rgb:0a0a/0b0b/0c0c\x07");
    EXPECT_EQ(next_write(), "\x1b]12;rgb:1010/2020/3030\x07");
    // Mode 5 shows the screen in reverse, so the background query now gets the foreground colour
    // 0a0b0c.
    feed_output("\x1b[?5h\x1b]11;?\x07");
    EXPECT_EQ(next_write(), "\x1b]11;rgb:0a0a/0b0b/0c0c\x07");
    // Reverse is switched off first, so that the reply shows the application's colour and not a
    // swapped one.
    feed_output("\x1b[?5l\x1b]11;rgb:00/00/ff\x07\x1b]11;?\x07");
    EXPECT_EQ(next_write(), "\x1b]11;rgb:0000/0000/ffff\x07") << "a colour the application set wins";
}

TEST_F(EngineTest, FocusReportsOnlyWhenEnabledAndChanged)
{
    connect();
    // Reporting is still off, so these two changes must leave no write behind, not even later when
    // the mode is enabled.
    engine.set_focused(true);
    engine.set_focused(false);
    feed_output("\x1b[?1004h");
    // The mode is set by the parser thread. Changing the focus before it is visible would go
    // unreported and make the test fail at random.
    ASSERT_TRUE(pump_until(engine, [&] { return (engine.lock_terminal()->mode() & Mode::FocusInOut) != 0; }));
    engine.set_focused(true);
    engine.set_focused(true);
    engine.set_focused(false);
    // Serves as an end marker: writes arrive in order, so once "end" is the last one, the focus
    // reports sent before it are all collected and the exact comparison below can also rule out
    // extra ones.
    engine.write_input("end");
    std::vector<std::string> writes;
    ASSERT_TRUE(pump_until(engine, [&] {
        for (auto& w : writes_so_far())
            writes.push_back(w);
        return !writes.empty() && writes.back() == "end";
    }));
    EXPECT_EQ(writes, (std::vector<std::string>{"\x1b[I", "\x1b[O", "end"}));
}

TEST_F(EngineTest, InputBeforeConnectedIsDropped)
{
    engine.write_input("early");
    connect();
    engine.write_input("late");
    // Had the early input been kept until the connection was up, it would be the first write and
    // show up here.
    EXPECT_EQ(next_write(), "late");
}

TEST_F(EngineTest, InputWhileScrolledBackJumpsToNewestOutput)
{
    connect();
    std::string out;
    for (int i = 0; i < 100; ++i)
        out += "line\r\n";
    feed_output(out);
    // A hundred line ends on a 24-line screen leave 77 lines of history. More than 50 is plenty
    // for scrolling back by 10.
    ASSERT_TRUE(pump_until(engine, [&] { return engine.lock_terminal()->history_size() > 50; }));
    engine.scroll(10);
    EXPECT_EQ(engine.snapshot().display_offset, 10u);
    engine.write_input("k");
    // The view jumps back within write_input itself, so no pumping is needed before the snapshot.
    EXPECT_EQ(engine.snapshot().display_offset, 0u);
    EXPECT_EQ(next_write(), "k");
}

TEST_F(EngineTest, WideCharacterIsHighlightedAsOneUnit)
{
    // The first character takes columns 0 and 1, which puts the x in column 2.
    feed_output("\xe4\xb8\xadx");
    ASSERT_TRUE(screen_contains("x"));
    // Select only the right half of the wide character.
    engine.start_selection(SelectionKind::Simple, {0, 1}, Side::Left);
    engine.update_selection({0, 1}, Side::Right);
    const TerminalSnapshot snap = engine.snapshot();
    EXPECT_TRUE(snap.at(0, 0).selected);
    EXPECT_TRUE(snap.at(0, 1).selected);
    EXPECT_FALSE(snap.at(0, 2).selected);
    EXPECT_EQ(engine.selection_text(), "\xe4\xb8\xad");
}

TEST_F(EngineTest, TextAreaSizeReplyIsClamped)
{
    engine.resize(TerminalSize{70000, 24, 8, 16});
    feed_output("\x1b[18t");
    // 70000 columns are reported as 65535, the largest 16-bit value.
    EXPECT_EQ(next_write(), "\x1b[8;24;65535t");
    feed_output("\x1b[14t");
    // The pixel size is worked out from the clamped column count, 65535 * 8 = 524280 by 24 * 16 =
    // 384, and is not clamped again.
    EXPECT_EQ(next_write(), "\x1b[4;384;524280t");
}

TEST_F(EngineTest, ResizeSendsOnlyOnChange)
{
    engine.resize(TerminalSize{80, 24, 8, 16}); // the initial size
    engine.resize(TerminalSize{80, 24, 8, 20});
    std::optional<TerminalSize> sent;
    ASSERT_TRUE(pump_until(engine, [&] {
        // Messages arrive in order, so a resize wrongly sent for the unchanged size would come
        // first, with a cell height of 16, and fail either the check here or the one after the
        // loop.
        while (auto m = target->seen.try_recv())
            if (auto* r = std::get_if<message::Resize>(&*m)) {
                EXPECT_FALSE(sent) << "one resize only";
                sent = r->size;
            }
        return sent.has_value();
    }));
    EXPECT_EQ(sent->cell_height, 20);
    EXPECT_EQ(engine.snapshot().lines, 24u) << "a cell-size change keeps the grid";
}

TEST_F(EngineTest, ClearKeepsWrappedPrompt)
{
    std::string out;
    for (int i = 0; i < 500; ++i)
        out += "line " + std::to_string(i) + "\r\n";
    // Erases the screen but leaves the history filled, then puts the prompt on row 10, so clear()
    // has both old lines to drop and a prompt to move.
    out += "\x1b[2J\x1b[10;1H";
    out += std::string(70, 'p') + "PROMPT$ " + std::string(20, 'q'); // wraps over lines 9 and 10
    feed_output(out);
    ASSERT_TRUE(screen_contains("qqqq"));
    engine.clear();
    const TerminalSnapshot snap = engine.snapshot();
    const std::string text = screen_text(snap);
    // The prompt line is 70 + 8 + 20 = 98 characters, so the first row holds 80 of them, ending in
    // two q, and the other 18 stand on the second row with the cursor. Keeping just the cursor's
    // row would lose the prompt.
    EXPECT_EQ(text.substr(0, text.find('\n')), std::string(70, 'p') + "PROMPT$ qq");
    EXPECT_EQ(snap.at(1, 0).text, "q");
    EXPECT_EQ(snap.cursor_row, 1);
    EXPECT_EQ(engine.lock_terminal()->history_size(), 0u);
}

TEST_F(EngineTest, ClearOnAlternateScreenChangesNothing)
{
    // Mode 1049 switches to the alternate screen, where full-screen programs draw. They would not
    // know that their picture had been cleared.
    feed_output("\x1b[?1049h\x1b[5;1Hfull screen");
    ASSERT_TRUE(screen_contains("full screen"));
    engine.clear();
    EXPECT_NE(screen_text(engine.snapshot()).find("full screen"), std::string::npos);
}

TEST_F(EngineTest, ExitWritesNoticeAndSetsStatus)
{
    connect();
    feed_output("bye");
    feed(transport_event::Exited{std::nullopt, 0});
    ASSERT_TRUE(screen_contains("[进程已退出，退出码 0]"));
    // The notice and the status travel separately: the parser thread writes the notice, while the
    // status changes when the event is pumped. Hence two waits.
    ASSERT_TRUE(pump_until(engine, [&] { return engine.status().kind == TransportStatus::Kind::Exited; }));
    EXPECT_EQ(engine.status().code, 0u);
    feed_output("after exit"); // never processed
    feed(transport_event::Latency{1, 2});
    engine.pump_events();
    EXPECT_EQ(screen_text(engine.snapshot()).find("after exit"), std::string::npos);
}

TEST_F(EngineTest, FailureShowsNoticeAndBareText)
{
    feed(transport_event::Failed{"无法创建本地 PTY"});
    ASSERT_TRUE(screen_contains("[终端错误：无法创建本地 PTY]"));
    ASSERT_TRUE(pump_until(engine, [&] { return engine.status().kind == TransportStatus::Kind::Failed; }));
    // The screen shows the message with brackets and a prefix, while the status keeps the bare
    // text for the view to use.
    EXPECT_EQ(engine.status().message, "无法创建本地 PTY");
}

TEST_F(EngineTest, OldGenerationEventsAreDiscarded)
{
    connect();
    feed(transport_event::Exited{std::string("SIGTERM"), 143});
    // Wait for the parser thread without pumping, so the Exited event stays queued.
    const auto deadline = std::chrono::steady_clock::now() + testing_support::kDeadline;
    // A snapshot reads the screen directly, so the notice appears although the status event has
    // not been handled yet.
    while (screen_text(engine.snapshot()).find("[进程已退出：SIGTERM，退出码 143]") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    engine.disconnect();
    EXPECT_EQ(engine.status().kind, TransportStatus::Kind::Closing);
    // This pump meets the queued Exited event, which still carries the generation from before
    // disconnect().
    engine.pump_events();
    EXPECT_EQ(engine.status().kind, TransportStatus::Kind::Closing) << "the old session's exit is discarded";
    EXPECT_NE(screen_text(engine.snapshot()).find("[进程已退出：SIGTERM，退出码 143]"), std::string::npos)
        << "the screen stays after disconnect";
    engine.restart();
    EXPECT_EQ(engine.status().kind, TransportStatus::Kind::Starting);
    EXPECT_EQ(engine.generation(), 3u);
    EXPECT_EQ(screen_text(engine.snapshot()).find("进程"), std::string::npos) << "a restart starts empty";
}

TEST_F(EngineTest, TitleFollowsApplication)
{
    std::string out;
    for (int i = 0; i < 1000; ++i)
        out += "\x1b]2;title " + std::to_string(i) + "\x07";
    feed_output(out);
    ASSERT_TRUE(pump_until(engine, [&] { return engine.window_title() == std::optional<std::string>("title 999"); }));
    // ESC c is a full reset, which also clears the title. The literal is split because c is a hex
    // digit and would otherwise be read as part of the escape.
    feed_output("\x1b"
                "c");
    ASSERT_TRUE(pump_until(engine, [&] { return !engine.window_title(); }));
}

TEST_F(EngineTest, SearchHighlightsInSnapshot)
{
    feed_output("one needle two needle");
    ASSERT_TRUE(screen_contains("two needle"));
    engine.set_search_query("needle");
    // The first match in view gets the focus. In the snapshot 2 marks the focused match, 1 another
    // match and 0 none; the needles start in columns 4 and 15.
    EXPECT_EQ(engine.search_count_text(), "1/2");
    const TerminalSnapshot snap = engine.snapshot();
    EXPECT_EQ(snap.at(0, 4).match, 2);
    EXPECT_EQ(snap.at(0, 15).match, 1);
    EXPECT_EQ(snap.at(0, 0).match, 0);
    EXPECT_TRUE(engine.drop_search());
    EXPECT_EQ(engine.snapshot().at(0, 4).match, 0);
}

std::string repeat(std::string_view s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// An empty want means that nothing usable is left, so there is no title at all rather than a blank
// one.
struct TitleCase {
    const char* name;
    std::string input;
    std::optional<std::string> want;
};

// The limit of 80 counts characters, not bytes: 81 three-byte characters are cut to 80, which is
// 240 bytes. Spaces around real text stay, but a title of nothing but white space, the wide U+3000
// included, counts as none. Some literals are split so that a following hex digit does not join
// the escape.
const TitleCase kTitleCases[] = {
    {"plain", "vim main.cpp", "vim main.cpp"},
    {"cut_to_80", std::string(100, 'a'), std::string(80, 'a')},
    {"bell_dropped",
     "\x07"
     "abc",
     "abc"},
    {"c1_control_dropped",
     "a\xc2\x9b"
     "b",
     "ab"},
    {"only_white_space", " \t ", std::nullopt},
    {"ideographic_space_only", "\xe3\x80\x80", std::nullopt},
    {"spaces_kept", "  x  ", "  x  "},
    {"cjk_counted_as_characters", repeat("\xe4\xb8\xad", 81), repeat("\xe4\xb8\xad", 80)},
};

class TitleCleaning : public testing::TestWithParam<TitleCase>
{
};

TEST_P(TitleCleaning, Cases)
{
    EXPECT_EQ(clean_title(GetParam().input), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, TitleCleaning, testing::ValuesIn(kTitleCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quorvex::terminal
