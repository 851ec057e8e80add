#pragma once

// The transport of a local terminal tab: the user's shell on a pseudo-
// terminal. `run` executes on the engine's transport thread; it starts the
// reader thread "quorvex-pty-reader" and serves input, resizes and Close
// while it watches for the shell's exit.

#include "platform/pty.h"
#include "terminal/engine.h"

#include <memory>

namespace quorvex::terminal {

// The pseudo-terminal size for a terminal size (each value clamped to 16 bits).
platform::PtySize pty_size_for(const TerminalSize& size);

class LocalPtyTransport final : public TerminalTransport
{
public:
    LocalPtyTransport();
    Result<void> run(const TerminalSize& size, Receiver<TransportMessage> messages,
                     Sender<TransportEvent> events) override;
    // Answers from the shell's start until `run` ends.
    std::shared_ptr<const ForegroundProgram> foreground_program() const override;

private:
    class ShellForeground;
    std::shared_ptr<ShellForeground> m_foreground;
};

class LocalTerminalTarget final : public TerminalTarget
{
public:
    std::unique_ptr<TerminalTransport> into_transport() const override { return std::make_unique<LocalPtyTransport>(); }
};

} // namespace quorvex::terminal
