#include "terminal/local_pty.h"

#include "core/thread_name.h"

#include <array>
#include <chrono>
#include <system_error>

namespace quorvex::terminal {

namespace {

template <class... Fs> struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs> Overloaded(Fs...) -> Overloaded<Fs...>;

constexpr auto kPollInterval = std::chrono::milliseconds(20);

std::uint16_t clamp_u16(std::uint64_t v)
{
    return std::uint16_t(std::min<std::uint64_t>(v, 65535));
}

void read_output(platform::PtyReader& reader, Sender<TransportEvent>& events, OutputBudget* budget)
{
    std::array<char, 8192> buffer;
    for (;;) {
        Result<std::size_t> n = reader.read(buffer);
        if (!n) {
            (void)events.send(transport_event::Failed{"读取 PTY 失败：" + n.error().message});
            return;
        }
        if (*n == 0)
            return; // end of output
        // While the parser is behind, the shell's writes wait in the pseudo-terminal.
        if (budget)
            budget->take(*n);
        if (!events.send(transport_event::Output{std::string(buffer.data(), *n)}))
            return;
    }
}

} // namespace

platform::PtySize pty_size_for(const TerminalSize& size)
{
    platform::PtySize out;
    out.rows = clamp_u16(size.lines);
    out.columns = clamp_u16(size.columns);
    out.pixel_width = clamp_u16(std::uint64_t(out.columns) * size.cell_width);
    out.pixel_height = clamp_u16(std::uint64_t(out.rows) * size.cell_height);
    return out;
}

Result<void> LocalPtyTransport::run(const TerminalSize& size, Receiver<TransportMessage> messages,
                                    Sender<TransportEvent> events)
{
    Result<platform::PtyProcess> spawned = platform::PtyProcess::spawn(
        pty_size_for(size), {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "Quorvex"}});
    if (!spawned)
        return fail(spawned.error());
    platform::PtyProcess& shell = *spawned;

    auto reader_pair = platform::PtyReader::create(shell.master_fd());
    if (!reader_pair)
        return fail(reader_pair.error());
    const platform::PtyWaker waker = std::move(reader_pair->second);

    struct ReaderBox {
        platform::PtyReader reader;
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
        return fail(ErrorKind::Internal, "无法启动 PTY 读取线程", e.what());
    }
    // Every path out of here ends the reader first, so `Exited` follows the last output.
    auto stop_reader = [&] {
        waker.wake();
        reader_thread.join();
    };

    (void)events.send(transport_event::Connected{});

    bool killed = false;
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
            (void)events.send(transport_event::Failed{"写入 PTY 失败：" + n.error().message});
            kill_shell();
            return;
        }
        pending.erase(0, *n);
    };
    std::optional<platform::ExitStatus> status;
    for (;;) {
        flush_pending();
        Received<TransportMessage> received =
            messages.recv_for(pending.empty() ? kPollInterval : std::chrono::milliseconds(1));
        if (received) {
            std::visit(Overloaded{
                           [&](message::Write& w) {
                               if (killed)
                                   return;
                               pending += w.bytes;
                               flush_pending();
                           },
                           [&](message::Resize& r) {
                               if (killed)
                                   return;
                               if (auto res = shell.resize(pty_size_for(r.size)); !res)
                                   (void)events.send(
                                       transport_event::Failed{"调整 PTY 尺寸失败：" + res.error().message});
                           },
                           [&](message::Answer&) {},
                           [&](message::Close&) { kill_shell(); },
                       },
                       *received);
        } else if (received.error() == RecvError::Ended) {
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
    if (!killed)
        (void)events.send(transport_event::Exited{status->signal, status->code});
    return {};
}

} // namespace quorvex::terminal
