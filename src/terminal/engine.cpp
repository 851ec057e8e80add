/*
 * Runs a terminal connection on two detached threads and gives its owner one object to drive it.
 * Events from the transport pass through a channel to the parser thread, which feeds output to the
 * shared terminal under its lock. What the owner must know comes back over a second channel,
 * stamped with a generation, and takes effect only when it is applied. Input, resizes and answers
 * go the other way as transport messages. Restarting or ending a connection raises the generation,
 * so that events still queued from the old one are ignored.
 */
#include "terminal/engine.h"

#include "core/text.h"
#include "core/thread_name.h"
#include "core/unicode_tables.h"
#include "core/utf8.h"
#include "terminal/parser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvex::terminal {

namespace {

// Joins several lambdas into one visitor: overload resolution picks the lambda by the type of the
// alternative, and an alternative without a matching lambda does not compile.
template <class... Fs> struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

constexpr std::uint16_t clamp_u16(std::size_t v)
{
    // Saturates instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464.
    return std::uint16_t(std::min<std::size_t>(v, 65535));
}

std::uint64_t next_generation(std::uint64_t g)
{
    // Stops at the maximum rather than wrapping to 0, so the number does not go backwards to one
    // an old connection has used.
    return g == std::numeric_limits<std::uint64_t>::max() ? g : g + 1;
}

[[noreturn]] void thread_start_failed(const char* what, const std::system_error& e)
{
    std::fprintf(stderr, "%s: %s\n", what, e.what());
    std::abort();
}

void write_notice(SharedTerminal& shared, Parser& parser, std::string_view text)
{
    const std::string framed = frame_notice(text);
    TerminalGuard guard(shared);
    // `ended` is read under the same lock under which end_with_notice sets it, so no notice of the
    // connection can land below the one written there.
    if (!shared.ended)
        parser.advance(*guard, framed);
}

// Output already waiting joins the chunk in hand, up to this much per
// hold of the terminal lock, so a flood costs one wake-up and one redraw
// request per batch without keeping the UI from the lock for long.
constexpr std::size_t kParseBatchBytes = 256 * 1024;

// Handles events one by one in channel order and returns after Exited or once the channel has no
// sender left. One parser lives as long as the loop, so an escape sequence split between two
// chunks is still read as one.
void run_parser_thread(EngineEventProxy& proxy, Receiver<TransportEvent>& events, SharedTerminal& shared,
                       OutputBudget& budget)
{
    Parser parser;
    std::optional<TransportEvent> held; // taken while batching, handled next
    for (;;) {
        // The exchange empties `held`; a plain move would leave the optional engaged, and the same
        // event would be handled again in the next round.
        std::optional<TransportEvent> next = held ? std::exchange(held, std::nullopt) : events.recv();
        if (!next)
            return; // every sender is gone
        bool done = false;
        std::visit(Overloaded{
                       [&](transport_event::Output& out) {
                           // Bytes count as parsed even when `ended` keeps them off the screen, so
                           // that a reader waiting for room gets it back and the connection can
                           // drain.
                           std::size_t parsed = out.bytes.size();
                           {
                               TerminalGuard guard(shared);
                               if (!shared.ended)
                                   parser.advance(*guard, out.bytes);
                               // The limit is tested before a chunk is taken, so the last one may
                               // overshoot: at 250 KiB a further 32 KiB chunk still goes in, and
                               // the batch ends at 282 KiB.
                               while (parsed < kParseBatchBytes) {
                                   Received<TransportEvent> more = events.try_recv();
                                   if (!more)
                                       break;
                                   auto* chunk = std::get_if<transport_event::Output>(&*more);
                                   if (!chunk) {
                                       // The event cannot go back into the channel. Ending the
                                       // batch here keeps the order: output received before it is
                                       // on the screen before it is handled.
                                       held = std::move(*more);
                                       break;
                                   }
                                   if (!shared.ended)
                                       parser.advance(*guard, chunk->bytes);
                                   parsed += chunk->bytes.size();
                               }
                               // Before the lock goes: whoever sees this output sees its room too.
                               budget.give_back(parsed);
                           }
                           // The guard is gone by now, so a UI woken by this request does not run
                           // into the lock of this very batch.
                           proxy.request_redraw();
                       },
                       [&](transport_event::Connected& e) { proxy.send(e); },
                       [&](transport_event::Prompt& e) { proxy.send(std::move(e)); },
                       [&](transport_event::OsDetected& e) { proxy.send(e); },
                       [&](transport_event::Latency& e) { proxy.send(e); },
                       [&](transport_event::Exited& e) {
                           // The notice comes first for two reasons: it reads `e` before the next
                           // line moves from it, and whoever reacts to Exited finds the notice
                           // already written, unless the terminal had been ended before.
                           write_notice(shared, parser, exit_notice(e.signal, e.code));
                           proxy.send(std::move(e));
                           proxy.request_redraw();
                           done = true;
                       },
                       [&](transport_event::Failed& e) {
                           write_notice(shared, parser, ModelText::tr("终端错误：") + e.text);
                           // `done` stays false here: the loop goes on until the senders are gone,
                           // so events queued behind a failure are still handled.
                           proxy.send(std::move(e));
                           proxy.request_redraw();
                       },
                   },
                   *next);
        if (done)
            return;
    }
}

} // namespace

// ---- texts ----

std::optional<std::string> clean_title(std::string_view text)
{
    // The filter works on code points, not bytes: 0x80 to 0x9F are control characters as code
    // points but also occur inside valid UTF-8, as in "É" (C3 89). It also means that the length
    // limit cannot cut a character in half.
    std::u32string kept;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = next_code_point(text, at); // U+FFFD for each malformed part
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            continue;
        kept.push_back(c);
        // Counts kept characters only; dropped control characters do not use up the 80.
        if (kept.size() == 80)
            break;
    }
    // all_of is true for an empty range, so an empty text, one of control characters only and one
    // of blanks all give no title.
    if (std::all_of(kept.begin(), kept.end(), is_white_space))
        return std::nullopt;
    std::string out;
    for (char32_t c : kept)
        append_utf8(out, c);
    return out;
}

std::string exit_notice(const std::optional<std::string>& signal, std::uint32_t code)
{
    if (signal)
        return ModelText::tr("进程已退出：%1，退出码 %2", {*signal, std::to_string(code)});
    return ModelText::tr("进程已退出，退出码 ") + std::to_string(code);
}

std::string frame_notice(std::string_view text)
{
    // The leading CR LF puts the notice on a line of its own even if output stopped in mid-line.
    // SGR 2 makes it dim, and SGR 0 afterwards also clears attributes the program had left on.
    return "\r\n\x1b[2m[" + std::string(text) + "]\x1b[0m\r\n";
}

TerminalConfig engine_terminal_config()
{
    TerminalConfig config;
    config.scrollback_lines = 10000;
    config.word_delimiters = U",\u2502`|:\"' ()[]{}<>\t";
    return config;
}

// ---- output budget ----

void OutputBudget::take(std::size_t bytes)
{
    std::unique_lock lock(m_mutex);
    // Something outstanding always goes through, so one chunk larger than
    // the limit cannot wait for ever.
    m_room.wait(lock, [&] { return m_closed || m_outstanding == 0 || m_outstanding < m_limit; });
    if (!m_closed)
        m_outstanding += bytes;
}

bool OutputBudget::try_take(std::size_t bytes, std::function<void()> on_room)
{
    std::lock_guard lock(m_mutex);
    // A closed budget admits everything and counts nothing, since nobody is left to give the room
    // back.
    if (m_closed)
        return true;
    if (m_outstanding == 0 || m_outstanding < m_limit) {
        m_outstanding += bytes;
        return true;
    }
    // On a refusal nothing has been booked: the caller has to try again when on_room is called.
    // There is one slot, so a later refusal replaces the callback of an earlier one.
    m_on_room = std::move(on_room);
    return false;
}

void OutputBudget::give_back(std::size_t bytes)
{
    std::function<void()> on_room;
    {
        std::lock_guard lock(m_mutex);
        if (m_outstanding == 0)
            return; // the transport does not take from the budget
        // Clamped because the count is unsigned: going below zero would wrap to a huge number and
        // hold up every later take.
        m_outstanding -= std::min(bytes, m_outstanding);
        if (m_outstanding >= m_limit)
            return;
        // Taken out under the lock but called after it, so the callback may call try_take itself
        // without deadlocking on m_mutex. The exchange empties the slot, so one refusal leads to
        // one call.
        on_room = std::exchange(m_on_room, {});
    }
    m_room.notify_all();
    if (on_room)
        on_room();
}

// Frees both kinds of waiters: a blocked take wakes and sees m_closed, and a refused try_take gets
// its callback, after which its next try succeeds. With the count at 0, a late give_back returns
// at once.
void OutputBudget::close()
{
    std::function<void()> on_room;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_outstanding = 0;
        on_room = std::exchange(m_on_room, {});
    }
    m_room.notify_all();
    if (on_room)
        on_room();
}

std::size_t OutputBudget::outstanding() const
{
    std::lock_guard lock(m_mutex);
    return m_outstanding;
}

// ---- proxy, shared terminal, handle ----

EngineEventProxy::EngineEventProxy(Sender<TransportMessage> transport, Sender<TaggedEngineEvent> ui,
                                   std::shared_ptr<SharedSize> size, std::shared_ptr<std::atomic<bool>> redraw_pending,
                                   std::uint64_t generation)
    : m_transport(std::move(transport)), m_ui(std::move(ui)), m_size(std::move(size)),
      m_redraw_pending(std::move(redraw_pending)), m_generation(generation)
{
}

// Stamps the generation given at construction, which is how apply_event tells this connection's
// events from those of another.
void EngineEventProxy::send(EngineEvent event)
{
    // A UI that has gone away drops the event.
    (void)m_ui.send(TaggedEngineEvent{std::move(event), m_generation});
}

void EngineEventProxy::request_redraw()
{
    // Only the call that turns the flag from false to true sends a Redraw; the others know that
    // one is already under way. The flag falls again when the engine applies the event.
    if (!m_redraw_pending->exchange(true))
        send(engine_event::Redraw{});
}

void EngineEventProxy::send_event(TerminalEvent event)
{
    // Replies the emulator can give by itself go straight to the transport. A colour request takes
    // the way through the UI channel instead, because the engine alone knows the default colours
    // that are painted.
    std::visit(Overloaded{
                   [&](event::Title& e) { send(engine_event::Title{std::move(e.text)}); },
                   [&](event::ResetTitle&) { send(engine_event::ResetTitle{}); },
                   [&](event::ColorRequest& e) {
                       send(engine_event::ColorRequest{e.index, std::move(e.format)});
                   },
                   [&](event::PtyWrite& e) { (void)m_transport.send(message::Write{std::move(e.text)}); },
                   [&](event::TextAreaSizeRequest& e) {
                       WindowSize ws;
                       {
                           // The size has a mutex of its own, so this does not need the terminal
                           // lock. It is copied out, and the reply is formatted and sent after the
                           // mutex is released.
                           std::lock_guard lock(m_size->mutex);
                           ws = {clamp_u16(m_size->size.lines), clamp_u16(m_size->size.columns),
                                 m_size->size.cell_width, m_size->size.cell_height};
                       }
                       (void)m_transport.send(message::Write{e.format(ws)});
                   },
                   [&](event::ClipboardStore&) {}, // the application may not reach the clipboard
                   [&](event::ClipboardLoad&) {},
                   [&](event::Wakeup&) { request_redraw(); },
                   [&](event::Bell&) { request_redraw(); },
                   [&](event::CursorBlinkingChange&) { request_redraw(); },
               },
               event);
}

// The terminal is given the address of the `proxy` member, so that member has to be built first
// and the object must stay where it is; start creates it in place with make_shared.
SharedTerminal::SharedTerminal(EngineEventProxy p, TerminalConfig config, const TerminalSize& size)
    : proxy(std::move(p)), terminal(std::move(config), size.lines, size.columns, &proxy)
{
}

EngineHandle::EngineHandle(std::shared_ptr<SharedTerminal> t, Sender<TransportMessage> tx,
                           std::shared_ptr<SharedSize> s, std::shared_ptr<std::atomic<bool>> flag)
    : terminal(std::move(t)), transport(std::move(tx)), size(std::move(s)), redraw_pending(std::move(flag))
{
}

// Asks the transport to close but waits for neither thread. The parser thread has its own share of
// the terminal, so the handle may go while output is still being parsed.
EngineHandle::~EngineHandle()
{
    if (transport)
        (void)transport->send(message::Close{});
}

// ---- start ----

EngineHandle TerminalEngine::start(std::uint64_t generation, TerminalSize size,
                                   std::unique_ptr<TerminalTransport> transport, Sender<TaggedEngineEvent> ui_events)
{
    auto [transport_tx, transport_rx] = make_channel<TransportMessage>();
    auto [event_tx, event_rx] = make_channel<TransportEvent>();
    auto shared_size = std::make_shared<SharedSize>();
    shared_size->size = size;
    auto redraw_pending = std::make_shared<std::atomic<bool>>(false);

    EngineEventProxy emulator_proxy(transport_tx, ui_events, shared_size, redraw_pending, generation);
    // A second proxy, for the parser thread; the first one lives inside the terminal and carries
    // what the emulator raises. Both share one redraw flag, so a request through either covers the
    // other.
    auto parser_proxy =
        std::make_unique<EngineEventProxy>(transport_tx, ui_events, shared_size, redraw_pending, generation);
    auto shared = std::make_shared<SharedTerminal>(std::move(emulator_proxy), engine_terminal_config(), size);

    // NamedThread takes a copyable body, so the move-only state rides in a shared box.
    auto budget = std::make_shared<OutputBudget>(kOutputBudgetBytes);
    transport->set_output_budget(budget);
    // Asked for now because the transport moves to its own thread below and is out of reach from
    // then on.
    std::shared_ptr<const ForegroundProgram> foreground = transport->foreground_program();
    struct ParserBox {
        std::unique_ptr<EngineEventProxy> proxy;
        std::optional<Receiver<TransportEvent>> events;
        std::shared_ptr<SharedTerminal> shared;
        std::shared_ptr<OutputBudget> budget;
    };
    // The event receiver goes to the parser thread alone, while the terminal and the budget are
    // shared with the handle and the transport.
    auto parser_box =
        std::make_shared<ParserBox>(ParserBox{std::move(parser_proxy), std::move(event_rx), shared, budget});
    try {
        NamedThread parser("quorvex-terminal-parser", [parser_box](std::stop_token) {
            run_parser_thread(*parser_box->proxy, *parser_box->events, *parser_box->shared, *parser_box->budget);
            // A reader still waiting for room must not wait on a parser that has gone.
            parser_box->budget->close();
            // Let go of the senders and the terminal at once.
            parser_box->events.reset();
            parser_box->proxy.reset();
            parser_box->shared.reset();
        });
        // Nobody joins it: it ends when the transport's last sender is gone.
        parser.detach();
    } catch (const std::system_error& e) {
        thread_start_failed("terminal parser thread", e);
    }

    struct TransportBox {
        std::unique_ptr<TerminalTransport> transport;
        TerminalSize size;
        std::optional<Receiver<TransportMessage>> messages;
        std::optional<Sender<TransportEvent>> events;
    };
    // The event sender is moved in, not copied, so this function keeps none: a sender left behind
    // here would keep the parser thread waiting in recv.
    auto transport_box = std::make_shared<TransportBox>(
        TransportBox{std::move(transport), size, std::move(transport_rx), std::move(event_tx)});
    try {
        NamedThread transport_thread("quorvex-terminal-transport", [transport_box](std::stop_token) {
            TransportBox& box = *transport_box;
            Result<void> result = box.transport->run(box.size, std::move(*box.messages), *box.events);
            // The transport and its message channel go first and the event sender last, because
            // Failed still has to reach the parser thread, which ends when no sender is left.
            box.transport.reset();
            box.messages.reset();
            if (!result)
                (void)box.events->send(transport_event::Failed{result.error().message});
            box.events.reset();
        });
        // Ends when run returns; the transport learns of the end through Close.
        transport_thread.detach();
    } catch (const std::system_error& e) {
        thread_start_failed("terminal transport thread", e);
    }

    EngineHandle handle(std::move(shared), std::move(transport_tx), std::move(shared_size), std::move(redraw_pending));
    handle.foreground = std::move(foreground);
    return handle;
}

// ---- the engine ----

TerminalEngine::TerminalEngine(std::shared_ptr<const TerminalTarget> target) : m_target(std::move(target))
{
    // The UI channel outlives the single connection: restart passes the same sender to a new
    // start, so a receiver taken once goes on working, and the generation tells the connections
    // apart.
    auto [ui_tx, ui_rx] = make_channel<TaggedEngineEvent>();
    m_ui_sender.emplace(std::move(ui_tx));
    m_ui_receiver.emplace(std::move(ui_rx));
    m_handle = std::make_unique<EngineHandle>(start(m_generation, m_size, m_target->into_transport(), *m_ui_sender));
}

TerminalEngine::~TerminalEngine()
{
    send_to_transport(message::Close{});
}

bool TerminalEngine::runs_program() const
{
    // A transport may offer no foreground probe; a null one counts as no program running.
    return m_status.kind == TransportStatus::Kind::Connected && m_handle && m_handle->foreground &&
           m_handle->foreground->runs_program();
}

void TerminalEngine::notify_changed()
{
    if (m_changed)
        m_changed();
}

void TerminalEngine::send_to_transport(TransportMessage message)
{
    // A transport that has gone drops the message (an answer is wiped with it).
    if (m_handle && m_handle->transport)
        (void)m_handle->transport->send(std::move(message));
}

Receiver<TaggedEngineEvent> TerminalEngine::take_events()
{
    // May be called once only, since the receiver must still be there. Afterwards pump_events
    // returns at once, and the taker has to pass the events to apply_event.
    Receiver<TaggedEngineEvent> events = std::move(*m_ui_receiver);
    m_ui_receiver.reset();
    return events;
}

void TerminalEngine::apply_event(TaggedEngineEvent event)
{
    if (event.generation != m_generation)
        return; // left over from before a restart or disconnect
    apply(std::move(event.event));
}

void TerminalEngine::pump_events()
{
    if (!m_ui_receiver)
        return;
    bool any = false;
    while (auto item = m_ui_receiver->try_recv()) {
        apply_event(std::move(*item));
        any = true;
    }
    // Called once for the whole drained queue, not per event, and also when the events turned out
    // to be of an old generation.
    if (any)
        events_applied();
}

void TerminalEngine::apply(EngineEvent event)
{
    using Kind = TransportStatus::Kind;
    // apply_event has matched the generation, so m_handle belongs to the connection the event came
    // from. Redraw lowers the flag here, not after painting: output parsed from now on sends a
    // Redraw of its own, which costs at worst one redraw too many but misses no output.
    std::visit(Overloaded{
                   [&](engine_event::Connected&) { m_status = TransportStatus{Kind::Connected}; },
                   [&](engine_event::Redraw&) { m_handle->redraw_pending->store(false); },
                   [&](engine_event::Title& e) { m_title = clean_title(e.text); },
                   [&](engine_event::ResetTitle&) { m_title.reset(); },
                   [&](engine_event::Exited& e) {
                       m_status = TransportStatus{Kind::Exited, std::move(e.signal), e.code, {}};
                       m_latency.reset();
                   },
                   [&](engine_event::Failed& e) {
                       m_status = TransportStatus{Kind::Failed, std::nullopt, 0, std::move(e.text)};
                       m_latency.reset();
                   },
                   [&](engine_event::Prompt& e) {
                       if (m_events)
                           m_events(TerminalEngineEvent(std::move(e)));
                   },
                   [&](engine_event::OsDetected& e) {
                       if (m_events)
                           m_events(TerminalEngineEvent(e));
                   },
                   [&](engine_event::Latency& e) {
                       m_latency = LatencyMeasurement{e.first, e.second};
                   },
                   [&](engine_event::ColorRequest& e) { answer_color_request(e); },
               },
               event);
}

void TerminalEngine::answer_color_request(const engine_event::ColorRequest& request)
{
    std::optional<Rgb> entry;
    bool reverse_screen = false;
    {
        TerminalGuard guard(*m_handle->terminal);
        // An index past the table leaves `entry` empty instead of reading beyond the array;
        // painted_default then answers with the foreground. An entry that is set wins over the
        // painted default.
        if (request.index < kColorCount)
            entry = guard->colors()[request.index];
        reverse_screen = (guard->mode() & Mode::ReverseScreen) != 0;
    }
    send_to_transport(message::Write{request.format(entry.value_or(painted_default(request.index, reverse_screen)))});
}

Rgb TerminalEngine::painted_default(std::size_t index, bool reverse_screen) const
{
    // What the view paints: the palette, or the theme's colours (swapped
    // while the application shows the screen in reverse).
    const DefaultColors& c = m_default_colors;
    if (index < 256)
        return default_palette_color(std::uint8_t(index), c.ansi);
    if (index == NamedColor::Cursor)
        return c.cursor;
    if (index == NamedColor::Background)
        return reverse_screen ? c.foreground : c.background;
    if (index == NamedColor::Foreground || index == NamedColor::BrightForeground)
        return reverse_screen ? c.background : c.foreground;
    // Left over are 259 to 266, 268 and anything past the table; the foreground answers for them.
    return c.foreground;
}

void TerminalEngine::write_input(std::string bytes)
{
    // Input is dropped, not queued, while the connection is not up.
    if (m_status.kind != TransportStatus::Kind::Connected)
        return;
    {
        TerminalGuard guard(*m_handle->terminal);
        // Input brings the view back to the live screen and drops the selection; write_raw sends
        // its bytes without touching either.
        guard->scroll_to_bottom();
        guard->clear_selection();
    }
    send_to_transport(message::Write{std::move(bytes)});
}

void TerminalEngine::write_raw(std::string bytes)
{
    if (m_status.kind != TransportStatus::Kind::Connected)
        return;
    send_to_transport(message::Write{std::move(bytes)});
}

void TerminalEngine::answer_prompt(ssh::PromptAnswer answer, std::uint64_t prompt_id)
{
    // There is no status check as in write_input, so an answer can go out before Connected has
    // arrived. The id travels along so that the answer can be matched to its question.
    send_to_transport(message::Answer{std::move(answer), prompt_id});
}

void TerminalEngine::scroll_to_bottom()
{
    if (m_status.kind != TransportStatus::Kind::Connected)
        return;
    TerminalGuard guard(*m_handle->terminal);
    guard->scroll_to_bottom();
}

void TerminalEngine::scroll(long lines)
{
    {
        // The inner block releases the lock before notify_changed, because the callback may well
        // take a snapshot, which needs the same lock. The other methods that notify keep to this
        // too. Scrolling is not tied to the status, so the output stays readable after the
        // connection has ended.
        TerminalGuard guard(*m_handle->terminal);
        guard->scroll_display(lines);
    }
    notify_changed();
}

void TerminalEngine::set_focused(bool focused)
{
    std::uint32_t mode = 0;
    {
        TerminalGuard guard(*m_handle->terminal);
        // An unchanged focus returns here, so that the application does not get the same report
        // twice.
        if (guard->is_focused() == focused)
            return;
        guard->set_focused(focused);
        mode = guard->mode();
    }
    if (mode & Mode::FocusInOut)
        send_to_transport(message::Write{focused ? "\x1b[I" : "\x1b[O"});
}

// Runs `meanwhile`, if given, once on the calling thread, beside the rewrap where a helper thread
// can be had. It may run before, during or after the rewrap, so it must not count on the new grid,
// and if it takes the terminal lock it may have to wait for the rewrap.
void TerminalEngine::resize(TerminalSize size, const std::function<void()>& meanwhile)
{
    if (size == m_size) {
        if (meanwhile)
            meanwhile();
        return;
    }
    // Remembered as well, because restart opens the next connection with it.
    m_size = size;
    {
        std::lock_guard lock(m_handle->size->mutex);
        m_handle->size->size = size;
    }
    // A long scrollback takes milliseconds to rewrap.
    auto rewrap = [terminal = m_handle->terminal.get(), size] {
        TerminalGuard guard(*terminal);
        guard->resize(size.lines, size.columns);
    };
    if (meanwhile) {
        // The jthread joins at the end of this block, so the rewrap is complete before the search
        // runs again and the Resize message goes out, even if `meanwhile` throws.
        std::jthread beside;
        try {
            beside = std::jthread(rewrap);
        } catch (const std::system_error&) {
            rewrap(); // no thread to be had: one after the other
        }
        meanwhile();
    } else {
        rewrap();
    }
    if (m_search) {
        // The rewrap moved every match: find them again.
        TerminalGuard guard(*m_handle->terminal);
        // A copy, because set_search_query gets m_search to change as well; a reference to its own
        // query could change while it is being read.
        const std::string query = m_search->query;
        terminal::set_search_query(*guard, *m_search, query);
    }
    // Sent after the grid has its new size, so what the program draws in answer to the resize
    // meets the right width.
    send_to_transport(message::Resize{size});
    notify_changed();
}

TerminalSnapshot TerminalEngine::snapshot()
{
    TerminalSnapshot snap;
    // Held to the end, so the parser thread cannot change the grid between two rows; the caller
    // then paints from the copy without the lock.
    TerminalGuard guard(*m_handle->terminal);
    Terminal& t = *guard;
    snap.columns = t.columns();
    snap.lines = t.screen_lines();
    snap.display_offset = t.display_offset();
    snap.history_size = t.history_size();
    const GridPoint cursor = t.cursor();
    snap.cursor_row = long(cursor.line) + long(snap.display_offset);
    snap.cursor_visible = snap.cursor_row >= 0 && snap.cursor_row < long(snap.lines);
    snap.cursor_column = cursor.column;
    // A cursor on the right half of a wide character is reported on its left half, where the text
    // is.
    if (snap.cursor_column > 0 && t.cell(cursor).has(CellFlag::WideCharSpacer))
        --snap.cursor_column;
    const CursorStyle style = t.cursor_style();
    snap.cursor_shape = std::uint8_t(style.shape);
    snap.cursor_blinking = style.blinking;
    snap.reverse_screen = (t.mode() & Mode::ReverseScreen) != 0;
    snap.colours = t.colors();

    const std::optional<SelectionRange> selection = t.selection_range();
    std::vector<Match> matches;
    std::optional<Match> focused;
    if (m_search && m_search->search) {
        // Comes before `focused` is copied, because the grid may have changed since the focus was
        // set.
        reanchor_focused_match(t, *m_search);
        matches = visible_matches(t, *m_search);
        focused = m_search->focused;
    }

    snap.cells.resize(snap.lines * snap.columns);
    // One index serves the whole screen: cells are visited in reading order, so it only moves
    // forward. This relies on visible_matches giving the matches in order of position.
    std::size_t next_match = 0;
    for (std::size_t r = 0; r < snap.lines; ++r) {
        // Scrollback lines are negative: with an offset of 10, the top row shows line -10.
        const int line = int(r) - int(snap.display_offset);
        const Row& row = t.row(line);
        for (std::size_t c = 0; c < snap.columns; ++c) {
            const GridPoint p{line, c};
            // A row may hold fewer cells than the screen has columns; the rest shows as blanks in
            // the default colours.
            const Cell cell = c < row.cells.size() ? row.cells[c] : Cell();
            SnapshotCell& out = snap.cells[r * snap.columns + c];
            if (cell.has(CellFlag::WideCharSpacer)) {
                // The right half of a wide character has no text of its own.
            } else if (cell.has(CellFlag::ZeroWidth)) {
                for (char32_t ch : t.cell_chars(p))
                    append_utf8(out.text, ch == U'\t' ? U' ' : ch); // a tab shows as the blank it is
            } else {
                append_utf8(out.text, cell.shown().ch());
            }
            out.foreground = cell.fg();
            out.background = cell.bg();
            out.flags = cell.flags();
            out.selected = selection && selection->contains(p);
            // Both ends of a match are inclusive. The focused match gets 2 and wins over the
            // others, which get 1; `continue` leaves next_match behind, and the while loop below
            // catches up at the next cell outside the focus.
            if (focused && focused->start <= p && p <= focused->end) {
                out.match = 2;
                continue;
            }
            while (next_match < matches.size() && matches[next_match].end < p)
                ++next_match;
            if (next_match < matches.size() && matches[next_match].start <= p)
                out.match = 1;
        }
        // Both halves of a wide character are highlighted alike.
        for (std::size_t c = 0; c + 1 < snap.columns; ++c) {
            SnapshotCell& left = snap.cells[r * snap.columns + c];
            SnapshotCell& right = snap.cells[r * snap.columns + c + 1];
            if (!(left.flags & CellFlag::WideChar) || !(right.flags & CellFlag::WideCharSpacer))
                continue;
            left.selected = right.selected = left.selected || right.selected;
            left.match = right.match = std::max(left.match, right.match);
        }
    }
    return snap;
}

void TerminalEngine::clear()
{
    {
        TerminalGuard guard(*m_handle->terminal);
        // The alternate screen belongs to a full-screen program, which would not know that its
        // content had gone.
        if (guard->is_alt_screen())
            return;
        guard->clear_keeping_prompt();
        if (m_search) {
            // Clearing removes lines the old matches pointed to, so the same query is run again on
            // what is left.
            const std::string query = m_search->query;
            terminal::set_search_query(*guard, *m_search, query);
        }
    }
    notify_changed();
}

void TerminalEngine::restart()
{
    // Raised before the new connection starts, so that the new one stamps the new number and
    // whatever the old one still sends is dropped in apply_event.
    m_generation = next_generation(m_generation);
    send_to_transport(message::Close{});
    m_status = TransportStatus{};
    m_title.reset();
    m_latency.reset();
    // The matches belong to the old grid and mean nothing in the new, empty terminal.
    m_search.reset();
    // The new connection is complete before m_handle changes, so the old terminal stays in place
    // until there is one to replace it.
    auto handle = std::make_unique<EngineHandle>(start(m_generation, m_size, m_target->into_transport(), *m_ui_sender));
    m_handle = std::move(handle); // the old handle's drop sends Close again
    notify_changed();
}

void TerminalEngine::disconnect()
{
    // With the generation raised, the old connection's own Exited is no longer applied, so the
    // status stays at Closing until restart or end_with_notice sets another. The handle is kept,
    // and the screen can still be read and scrolled.
    m_generation = next_generation(m_generation);
    m_status = TransportStatus{TransportStatus::Kind::Closing};
    send_to_transport(message::Close{});
    notify_changed();
}

void TerminalEngine::end_with_notice(std::string_view text)
{
    // A new generation first: the old connection's late events are ignored.
    m_generation = next_generation(m_generation);
    {
        // A parser of its own, so that an escape sequence the connection left
        // half-written cannot swallow the notice; the notice is the last
        // thing this connection puts on the screen.
        SharedTerminal& shared = *m_handle->terminal;
        // The notice and `ended` share one hold of the lock, so the parser thread cannot write
        // between them. It goes on draining its channel afterwards but prints nothing more.
        TerminalGuard guard(shared);
        Parser parser;
        parser.advance(*guard, frame_notice(text));
        shared.ended = true;
    }
    // Only now: a connection that ends at once on Close (a cancelled
    // question) must not get its failure notice in before the one above.
    send_to_transport(message::Close{});
    m_status = TransportStatus{TransportStatus::Kind::Exited};
    notify_changed();
}

void TerminalEngine::start_selection(SelectionKind kind, GridPoint point, Side side)
{
    {
        TerminalGuard guard(*m_handle->terminal);
        guard->start_selection(kind, point, side);
    }
    notify_changed();
}

void TerminalEngine::update_selection(GridPoint point, Side side)
{
    {
        TerminalGuard guard(*m_handle->terminal);
        guard->update_selection(point, side);
    }
    notify_changed();
}

std::optional<std::string> TerminalEngine::selection_text()
{
    TerminalGuard guard(*m_handle->terminal);
    return guard->selection_text();
}

void TerminalEngine::set_search_query(std::string_view text)
{
    {
        TerminalGuard guard(*m_handle->terminal);
        // The first query creates the search state, later ones change it in place; it lasts until
        // drop_search or restart.
        if (!m_search)
            m_search.emplace();
        terminal::set_search_query(*guard, *m_search, text);
    }
    notify_changed();
}

void TerminalEngine::find_next_match(bool towards_newer)
{
    {
        TerminalGuard guard(*m_handle->terminal);
        // The qualified name is needed: inside the class the unqualified one would find this
        // method, not the free function.
        if (m_search)
            terminal::find_next_match(*guard, *m_search, towards_newer);
    }
    notify_changed();
}

bool TerminalEngine::drop_search()
{
    // Tells the caller whether there was a search to close. Nothing is notified here, so a redraw
    // is left to the caller.
    const bool had = m_search.has_value();
    m_search.reset();
    return had;
}

} // namespace quorvex::terminal
