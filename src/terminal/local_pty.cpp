/*
 * Runs a shell on a pseudo-terminal and carries data between it and the engine's channels. The
 * thread that calls `run` writes input, applies resizes and polls for the shell's exit, while a
 * second thread turns output into `Output` events. Both send into the same event channel, so the
 * reader is joined before the exit is reported. A mutex-guarded object, shared with callers,
 * answers questions about the foreground program while the shell runs.
 */
#include "terminal/local_pty.h"

#include "core/text.h"
#include "core/thread_name.h"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace quorvex::terminal {

namespace {

// Merges several lambdas into one callable, so `std::visit` picks the handler by message type. A
// message type that no lambda accepts fails to compile.
template <class... Fs> struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

constexpr auto kPollInterval = std::chrono::milliseconds(20);

std::uint16_t clamp_u16(std::uint64_t v)
{
    // The minimum is taken in 64 bits before narrowing: 70000 becomes 65535, where a bare cast
    // would give 4464.
    return std::uint16_t(std::min<std::uint64_t>(v, 65535));
}

// Output already waiting in the pseudo-terminal joins the chunk in hand, so
// that a flood reaches the parser thread in few large pieces (one wake-up
// each) instead of one per read; a quiet moment sends what there is at once.
constexpr std::size_t kMaxChunk = 64 * 1024;

// Runs until the output ends, a read fails or an event cannot be sent. On the first two, the bytes
// still held are sent before returning.
void read_output(platform::PtyReader& reader, Sender<TransportEvent>& events, OutputBudget* budget)
{
    std::array<char, 8192> buffer;
    std::string chunk;
    auto send_chunk = [&] {
        // Nothing to send counts as success, so a read error with an empty chunk is still reported
        // below.
        if (chunk.empty())
            return true;
        // While the parser is behind, the shell's writes wait in the pseudo-terminal.
        if (budget)
            budget->take(chunk.size());
        // `std::exchange` leaves `chunk` definitely empty for the next round; a plain move would
        // leave its content unspecified.
        return events.send(transport_event::Output{std::exchange(chunk, std::string())});
    };
    for (;;) {
        Result<std::size_t> n = reader.read(buffer);
        if (!n) {
            if (send_chunk())
                (void)events.send(transport_event::Failed{ModelText::tr("读取 PTY 失败：") + n.error().message});
            return;
        }
        if (*n == 0) {
            (void)send_chunk();
            return; // end of output
        }
        chunk.append(buffer.data(), *n);
        // The size is tested after the append, so a chunk can pass the limit by almost one buffer:
        // 65535 bytes held plus 8192 read gives 73727.
        if (chunk.size() < kMaxChunk && reader.has_pending())
            continue;
        if (!send_chunk())
            return;
    }
}

} // namespace

platform::PtySize pty_size_for(const TerminalSize& size)
{
    platform::PtySize out;
    out.rows = clamp_u16(size.lines);
    out.columns = clamp_u16(size.columns);
    // Uses the clamped column count, widened to 64 bits before multiplying, then clamps the
    // product: 200 columns of 9 pixels give 1800.
    out.pixel_width = clamp_u16(std::uint64_t(out.columns) * size.cell_width);
    out.pixel_height = clamp_u16(std::uint64_t(out.rows) * size.cell_height);
    return out;
}

// The shell's foreground as the main thread asks for it; set on the
// transport thread once the shell runs, and dropped when it has ended.
class LocalPtyTransport::ShellForeground final : public ForegroundProgram
{
public:
    void watch(std::optional<platform::PtyForeground> foreground)
    {
        const std::lock_guard lock(m_mutex);
        m_foreground = std::move(foreground);
    }
    bool runs_program() const override
    {
        // Held during the query too, so `watch` cannot replace or drop the object while it is
        // being asked. With nothing watched the answer is false.
        const std::lock_guard lock(m_mutex);
        return m_foreground && m_foreground->runs_program();
    }

private:
    mutable std::mutex m_mutex;
    std::optional<platform::PtyForeground> m_foreground;
};

// Created here rather than in `run`, so `foreground_program` can hand it out before the shell
// starts; shared ownership lets it outlive the transport.
LocalPtyTransport::LocalPtyTransport() : m_foreground(std::make_shared<ShellForeground>()) {}

std::shared_ptr<const ForegroundProgram> LocalPtyTransport::foreground_program() const
{
    return m_foreground;
}

Result<void> LocalPtyTransport::run(const TerminalSize& size, Receiver<TransportMessage> messages,
                                    Sender<TransportEvent> events)
{
    Result<platform::PtyProcess> spawned = platform::PtyProcess::spawn(
        pty_size_for(size), {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "Quorvex"}});
    if (!spawned)
        return fail(spawned.error());
    platform::PtyProcess& shell = *spawned;
    // Without it a quit cannot ask about a running program; the shell still runs.
    if (Result<platform::PtyForeground> foreground = platform::PtyForeground::of(shell))
        m_foreground->watch(std::move(*foreground));
    // Clears the foreground on every return below. Being declared after `spawned`, it is destroyed
    // first, while the shell object still exists.
    struct Unwatch {
        ShellForeground& foreground;
        ~Unwatch() { foreground.watch(std::nullopt); }
    } unwatch{*m_foreground};

    auto reader_pair = platform::PtyReader::create(shell.output_handle());
    if (!reader_pair)
        return fail(reader_pair.error());
    const platform::PtyWaker waker = std::move(reader_pair->second);

    struct ReaderBox {
        platform::PtyReader reader;
        // Optional so that the reader thread can drop its sender when it finishes, although `run`
        // still holds the box.
        std::optional<Sender<TransportEvent>> events;
        std::shared_ptr<OutputBudget> budget;
    };
    auto box = std::make_shared<ReaderBox>(ReaderBox{std::move(reader_pair->first), events, output_budget()});
    NamedThread reader_thread;
    try {
        reader_thread = NamedThread("quorvex-pty-reader", [box](std::stop_token) {
            read_output(box->reader, *box->events, box->budget.get());
            box->events.reset();
        });
    } catch (const std::system_error& e) {
        return fail(ErrorKind::Internal, ModelText::tr("无法启动 PTY 读取线程"), e.what());
    }
    // Every path out of here ends the reader first, so `Exited` follows the last output.
    auto stop_reader = [&] {
        // The wake must precede the join, since the reader may be waiting in a read for output
        // that never comes.
        waker.wake();
        reader_thread.join();
    };

    (void)events.send(transport_event::Connected{});

    bool killed = false;
    // Kills at most once. The flag also turns later writes and resizes into no-ops and suppresses
    // the `Exited` event.
    auto kill_shell = [&] {
        if (killed)
            return;
        shell.kill();
        killed = true;
    };
    // Input the pseudo-terminal has not taken yet, written in order as it drains.
    std::string pending;
    auto flush_pending = [&] {
        if (killed || pending.empty())
            return;
        Result<std::size_t> n = shell.write_some(pending);
        if (!n) {
            pending.clear();
            (void)events.send(transport_event::Failed{ModelText::tr("写入 PTY 失败：") + n.error().message});
            kill_shell();
            return;
        }
        // A partial write keeps the rest for the next round: with 10000 bytes pending and 4096
        // taken, 5904 remain.
        pending.erase(0, *n);
    };
    std::optional<platform::ExitStatus> status;
    for (;;) {
        flush_pending();
        // Waits only 1 ms while input is left over, so it is retried soon; otherwise the wait is
        // the poll interval, which bounds how late an exit is noticed.
        Received<TransportMessage> received =
            messages.recv_for(pending.empty() ? kPollInterval : std::chrono::milliseconds(1));
        if (received) {
            std::visit(Overloaded{
                           [&](message::Write& w) {
                               if (killed)
                                   return;
                               // Appended behind earlier leftovers, never written directly, so
                               // input keeps its order.
                               pending += w.bytes;
                               flush_pending();
                           },
                           [&](message::Resize& r) {
                               if (killed)
                                   return;
                               if (auto res = shell.resize(pty_size_for(r.size)); !res)
                                   (void)events.send(
                                       transport_event::Failed{ModelText::tr("调整 PTY 尺寸失败：") + res.error().message});
                           },
                           [&](message::Answer&) {},
                           [&](message::Close&) { kill_shell(); },
                       },
                       *received);
        } else if (received.error() == RecvError::Ended) {
            // A closed message channel acts like `Close`. Neither leaves the loop; that happens
            // once `try_wait` yields a status or fails.
            kill_shell();
        }
        Result<std::optional<platform::ExitStatus>> polled = shell.try_wait();
        if (!polled) {
            stop_reader();
            return fail(polled.error());
        }
        if (*polled) {
            status = **polled;
            break;
        }
    }

    shell.close_master();
    stop_reader();
    // `status` is set here, because the only `break` follows its assignment. After a kill, no exit
    // is reported.
    if (!killed)
        (void)events.send(transport_event::Exited{status->signal, status->code});
    return {};
}

} // namespace quorvex::terminal
