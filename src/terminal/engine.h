#pragma once

// TerminalEngine drives one terminal tab: the emulator core fed on the
// thread "quorvex-terminal-parser", a TerminalTransport (SSH session or
// local pseudo-terminal) run on "quorvex-terminal-transport", and the
// main-thread side: input, resize, focus, snapshot, search, restart and
// the engine events, which the view's pump hands back one by one.
//
// The TerminalEngine object belongs to the main thread. The emulator is
// shared with the parser thread behind a fair lock (lock_terminal()).

#include "core/channel.h"
#include "core/prompt.h"
#include "core/result.h"
#include "terminal/search.h"
#include "terminal/terminal.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvex::terminal {

struct TerminalSize {
    std::size_t columns = 80;
    std::size_t lines = 24;
    std::uint16_t cell_width = 8;
    std::uint16_t cell_height = 16;
    bool operator==(const TerminalSize&) const = default;
};

// ---- engine to transport ----
namespace message {
struct Write {
    std::string bytes;
};
struct Resize {
    TerminalSize size;
};
// The answer's response texts are wiped wherever it is released.
struct Answer {
    ssh::PromptAnswer answer;
    std::uint64_t prompt_id = 0;
};
struct Close {
};
} // namespace message
using TransportMessage = std::variant<message::Write, message::Resize, message::Answer, message::Close>;

// ---- transport to parser thread ----
namespace transport_event {
struct Connected {
};
struct Output {
    std::string bytes;
};
struct Prompt {
    ssh::PromptRequest request;
};
struct OsDetected {
    std::uint8_t kind = 0;
};
struct Latency {
    std::uint64_t first = 0;
    std::uint32_t second = 0;
};
struct Exited {
    std::optional<std::string> signal;
    std::uint32_t code = 0;
};
struct Failed {
    std::string text;
};
} // namespace transport_event
using TransportEvent = std::variant<transport_event::Connected, transport_event::Output, transport_event::Prompt,
                                    transport_event::OsDetected, transport_event::Latency, transport_event::Exited,
                                    transport_event::Failed>;

// ---- engine to UI ----
namespace engine_event {
using Connected = transport_event::Connected;
struct Redraw {
};
struct Title {
    std::string text;
};
struct ResetTitle {
};
using Exited = transport_event::Exited;
using Failed = transport_event::Failed;
using Prompt = transport_event::Prompt;
using OsDetected = transport_event::OsDetected;
using Latency = transport_event::Latency;
struct ColorRequest {
    std::size_t index = 0;
    ColorFormatter format;
};
} // namespace engine_event
using EngineEvent =
    std::variant<engine_event::Connected, engine_event::Redraw, engine_event::Title, engine_event::ResetTitle,
                 engine_event::Exited, engine_event::Failed, engine_event::Prompt, engine_event::OsDetected,
                 engine_event::Latency, engine_event::ColorRequest>;
struct TaggedEngineEvent {
    EngineEvent event;
    std::uint64_t generation = 0;
};

// What the engine emits to its subscribers (the terminal view).
namespace terminal_engine_event {
using Prompt = transport_event::Prompt;
using OsDetected = transport_event::OsDetected;
} // namespace terminal_engine_event
using TerminalEngineEvent = std::variant<terminal_engine_event::Prompt, terminal_engine_event::OsDetected>;

// The connection status that the event pump keeps.
struct TransportStatus {
    enum class Kind : std::uint8_t { Starting, Connected, Exited, Failed, Closing };
    Kind kind = Kind::Starting;
    std::optional<std::string> signal; // Exited
    std::uint32_t code = 0;            // Exited
    std::string message;               // Failed
    bool operator==(const TransportStatus&) const = default;
};

// The colours the view paints where the application set none; colour
// queries (OSC 10, 11, 12) are answered with them.
struct DefaultColors {
    Rgb foreground{0xe0, 0xe0, 0xe0};
    Rgb background{0x1e, 0x1e, 0x1e};
    Rgb cursor{0xe0, 0xe0, 0xe0};
    AnsiColors ansi = kDarkAnsiColors;
    bool operator==(const DefaultColors&) const = default;
};

struct LatencyMeasurement {
    std::uint64_t first = 0;
    std::uint32_t second = 0;
    bool operator==(const LatencyMeasurement&) const = default;
};

// Output read but not yet parsed. A reader that takes from the budget
// before it sends Output waits while the parser thread is that far behind,
// so a flood fills the source's own buffer (and slows the program that
// writes) instead of this process's memory. The parser thread gives back
// what it has parsed; Output from a reader that took nothing changes nothing.
class OutputBudget
{
public:
    explicit OutputBudget(std::size_t limit) : m_limit(limit) {}

    // Counts `bytes` as outstanding, first waiting while the limit is
    // reached; returns at once after close().
    void take(std::size_t bytes);
    // For a reader that must not block (an asynchronous session): counts
    // `bytes` when there is room and returns true; else returns false and
    // `on_room` runs once, on the thread that makes room (or closes).
    bool try_take(std::size_t bytes, std::function<void()> on_room);
    void give_back(std::size_t bytes);
    // The parser thread has gone: nobody waits any more.
    void close();

    std::size_t outstanding() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::size_t m_limit;
    std::size_t m_outstanding = 0;
    bool m_closed = false;
    std::function<void()> m_on_room;
};

// How far the parser thread may fall behind a local pseudo-terminal.
inline constexpr std::size_t kOutputBudgetBytes = 256 * 1024;

// Whether a program other than the shell holds a session's terminal (the
// user's editor, say), which ending the session would end with it. Asked on
// the main thread while the transport thread runs.
class ForegroundProgram
{
public:
    virtual ~ForegroundProgram() = default;
    virtual bool runs_program() const = 0;
};

// A one-shot session: `run` is called once on the transport thread and
// returns when the session is over. An error's message is the user-facing text.
class TerminalTransport
{
public:
    virtual ~TerminalTransport() = default;
    virtual Result<void> run(const TerminalSize& size, Receiver<TransportMessage> messages,
                             Sender<TransportEvent> events) = 0;

    // Taken by the engine before `run`; null for a transport that cannot tell.
    virtual std::shared_ptr<const ForegroundProgram> foreground_program() const { return nullptr; }

    // Set by the engine before `run`; a transport that reads in bulk takes
    // from it for each Output it sends.
    void set_output_budget(std::shared_ptr<OutputBudget> budget) { m_output_budget = std::move(budget); }

protected:
    const std::shared_ptr<OutputBudget>& output_budget() const { return m_output_budget; }

private:
    std::shared_ptr<OutputBudget> m_output_budget;
};

// What a tab connects to; gives a fresh transport at every (re)start.
class TerminalTarget
{
public:
    virtual ~TerminalTarget() = default;
    virtual std::unique_ptr<TerminalTransport> into_transport() const = 0;
};

// A lock that serves waiters in turn, so that a flood of output on the
// parser thread cannot starve the UI (and the reverse).
class FairLock
{
public:
    void lock()
    {
        std::lock_guard handoff(m_next);
        m_main.lock();
    }
    void unlock() { m_main.unlock(); }

private:
    std::mutex m_next;
    std::mutex m_main;
};

struct SharedSize {
    std::mutex mutex;
    TerminalSize size;
};

// The emulator's listener and the parser thread's way to the UI.
class EngineEventProxy final : public TerminalListener
{
public:
    EngineEventProxy(Sender<TransportMessage> transport, Sender<TaggedEngineEvent> ui, std::shared_ptr<SharedSize> size,
                     std::shared_ptr<std::atomic<bool>> redraw_pending, std::uint64_t generation);

    void send_event(TerminalEvent event) override;
    void send(EngineEvent event);
    void request_redraw();

private:
    Sender<TransportMessage> m_transport;
    Sender<TaggedEngineEvent> m_ui;
    std::shared_ptr<SharedSize> m_size;
    std::shared_ptr<std::atomic<bool>> m_redraw_pending;
    std::uint64_t m_generation;
};

// The emulator with its own proxy copy, shared by the parser thread and the UI.
struct SharedTerminal {
    SharedTerminal(EngineEventProxy proxy, TerminalConfig config, const TerminalSize& size);
    FairLock lock;
    EngineEventProxy proxy;
    Terminal terminal;
    // Set (under the lock) once the engine ended the connection with a
    // notice: what that connection still delivers is dropped.
    bool ended = false;
};

// Holds the terminal lock for as long as it lives.
class TerminalGuard
{
public:
    explicit TerminalGuard(SharedTerminal& shared) : m_shared(shared) { m_shared.lock.lock(); }
    ~TerminalGuard() { m_shared.lock.unlock(); }
    TerminalGuard(const TerminalGuard&) = delete;
    TerminalGuard& operator=(const TerminalGuard&) = delete;
    Terminal& operator*() const { return m_shared.terminal; }
    Terminal* operator->() const { return &m_shared.terminal; }

private:
    SharedTerminal& m_shared;
};

// What one start produces; dropping it sends Close to its transport.
struct EngineHandle {
    EngineHandle(std::shared_ptr<SharedTerminal> terminal, Sender<TransportMessage> transport,
                 std::shared_ptr<SharedSize> size, std::shared_ptr<std::atomic<bool>> redraw_pending);
    EngineHandle(EngineHandle&&) noexcept = default;
    EngineHandle& operator=(EngineHandle&&) = delete;
    ~EngineHandle();

    std::shared_ptr<SharedTerminal> terminal;
    std::optional<Sender<TransportMessage>> transport; // empty only after a move
    std::shared_ptr<SharedSize> size;
    std::shared_ptr<std::atomic<bool>> redraw_pending;
    std::shared_ptr<const ForegroundProgram> foreground; // null when the transport cannot tell
};

struct SnapshotCell {
    std::string text;
    Color foreground = kDefaultForeground;
    Color background = kDefaultBackground;
    std::uint16_t flags = 0;
    bool selected = false;
    std::uint8_t match = 0; // 0 none, 1 a visible match, 2 the focused match
    bool operator==(const SnapshotCell&) const = default;
};

struct TerminalSnapshot {
    std::vector<SnapshotCell> cells; // lines x columns, row by row
    std::size_t columns = 0;
    std::size_t lines = 0;
    std::size_t display_offset = 0;
    std::size_t history_size = 0; // lines in the scrollback
    bool cursor_visible = false;
    long cursor_row = 0;
    std::size_t cursor_column = 0;
    std::uint8_t cursor_shape = 0; // CursorShape
    bool cursor_blinking = false;
    bool reverse_screen = false; // DECSCNM: default foreground and background swapped
    ColorTable colours;

    const SnapshotCell& at(std::size_t row, std::size_t column) const { return cells[row * columns + column]; }
};

// The emulator configuration every engine uses.
TerminalConfig engine_terminal_config();

// Cleans an application title: control characters dropped, at most 80
// characters kept; none when only white space is left.
std::optional<std::string> clean_title(std::string_view text);

// The notice texts written into the terminal by the parser thread.
std::string exit_notice(const std::optional<std::string>& signal, std::uint32_t code);
std::string frame_notice(std::string_view text);

class TerminalEngine
{
public:
    // Creates the engine for a target and starts its first session
    // (generation 1, 80 by 24 cells of 8 by 16 pixels).
    explicit TerminalEngine(std::shared_ptr<const TerminalTarget> target);
    ~TerminalEngine();
    TerminalEngine(const TerminalEngine&) = delete;
    TerminalEngine& operator=(const TerminalEngine&) = delete;

    // Builds the emulator, the channels and both threads of one session.
    static EngineHandle start(std::uint64_t generation, TerminalSize size, std::unique_ptr<TerminalTransport> transport,
                              Sender<TaggedEngineEvent> ui_events);

    // Observers: `changed` after every operation or event batch that needs a
    // repaint; `events` for questions and the detected operating system.
    void set_change_observer(std::function<void()> changed) { m_changed = std::move(changed); }
    void set_event_subscriber(std::function<void(const TerminalEngineEvent&)> events) { m_events = std::move(events); }

    // The engine's events, for the view's main-thread pump; taken once. The
    // channel lasts as long as the engine, across restarts. The pump hands
    // each event to apply_event and calls events_applied after each turn.
    Receiver<TaggedEngineEvent> take_events();
    // Applies one event; one of an earlier generation is dropped.
    void apply_event(TaggedEngineEvent event);
    // After a turn of events: one change notification for all of them.
    void events_applied() { notify_changed(); }
    // Applies every event queued now, for an engine without a view (tests,
    // benchmarks); nothing once the events were taken.
    void pump_events();

    void write_input(std::string bytes);
    // Sends bytes as they are, leaving the selection and the scroll position
    // alone (the wheel's arrow keys); dropped unless connected.
    void write_raw(std::string bytes);
    // Hands an answer to the connection's question to the transport; a
    // transport that has ended drops (and wipes) it.
    void answer_prompt(ssh::PromptAnswer answer, std::uint64_t prompt_id);
    void scroll_to_bottom();
    void scroll(long lines);
    void set_focused(bool focused);
    // Rewraps the scrollback at the new size; with `meanwhile`, on another
    // thread while `meanwhile` runs on this one (the view's own work for the
    // same resize). The transport hears of the size once both are done.
    void resize(TerminalSize size, const std::function<void()>& meanwhile = {});
    TerminalSnapshot snapshot();
    void clear();
    void restart();
    void disconnect();
    // Ends the connection and leaves "[text]" dimmed on its own line after
    // the last output; the screen and scrollback stay. The state becomes
    // exited (code 0) at once.
    void end_with_notice(std::string_view text);
    // The view's colours, given again on every theme switch.
    void set_default_colors(const DefaultColors& colors) { m_default_colors = colors; }
    const DefaultColors& default_colors() const { return m_default_colors; }
    // Reconnect: the view replaces the target, then restarts.
    void set_target(std::shared_ptr<const TerminalTarget> target) { m_target = std::move(target); }

    // Selection, in grid lines (0 = top of the screen; the view subtracts the display offset).
    void start_selection(SelectionKind kind, GridPoint point, Side side);
    void update_selection(GridPoint point, Side side);
    std::optional<std::string> selection_text();

    void set_search_query(std::string_view text);
    void find_next_match(bool towards_newer);
    // Drops the search state; returns whether there was one (the caller repaints).
    bool drop_search();
    bool has_search() const { return m_search.has_value(); }
    std::optional<std::size_t> search_index() const { return m_search ? m_search->index : std::nullopt; }
    std::size_t search_count() const { return m_search ? m_search->count : 0; }
    std::string search_count_text() const { return find_count_text(search_index(), search_count()); }

    // The terminal lock, for reading modes and content directly.
    TerminalGuard lock_terminal() { return TerminalGuard(*m_handle->terminal); }

    const TransportStatus& status() const { return m_status; }
    // The running session's terminal is held by a program other than its
    // shell (false for transports that cannot tell).
    bool runs_program() const;
    const std::optional<std::string>& window_title() const { return m_title; }
    const std::optional<LatencyMeasurement>& latency() const { return m_latency; }
    std::uint64_t generation() const { return m_generation; }
    const TerminalSize& size() const { return m_size; }

private:
    void notify_changed();
    void apply(EngineEvent event);
    void answer_color_request(const engine_event::ColorRequest& request);
    Rgb painted_default(std::size_t index, bool reverse_screen) const;
    void send_to_transport(TransportMessage message);

    std::shared_ptr<const TerminalTarget> m_target;
    std::unique_ptr<EngineHandle> m_handle;
    TransportStatus m_status;
    std::optional<std::string> m_title;
    std::optional<SearchState> m_search;
    std::optional<Sender<TaggedEngineEvent>> m_ui_sender;
    std::optional<Receiver<TaggedEngineEvent>> m_ui_receiver;
    std::optional<LatencyMeasurement> m_latency;
    std::uint64_t m_generation = 1;
    TerminalSize m_size;
    DefaultColors m_default_colors;
    std::function<void()> m_changed;
    std::function<void(const TerminalEngineEvent&)> m_events;
};

} // namespace quorvex::terminal
