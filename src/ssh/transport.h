#pragma once

// The SSH side of a remote terminal tab. SshTerminalTarget is what the tab
// keeps (the host's profile and the shared connection environment, never
// changed); each engine start takes a fresh SshTransport from it. run() is
// called once on the engine's thread "quorvex-terminal-transport": it runs
// the shell session on an io_context of that thread, with the bridge thread
// "quorvex-ssh-command-bridge" carrying the engine's messages into it, and
// returns when the session is over (its error text is what the tab shows).

#include "host/connection_profile.h"
#include "ssh/connection.h"
#include "terminal/engine.h"

#include <memory>
#include <string>
#include <string_view>

namespace quorvex::ssh {

class SshTransport final : public terminal::TerminalTransport
{
public:
    SshTransport(host::ConnectionProfile profile, SshEnvironment environment)
        : m_profile(std::move(profile)), m_environment(std::move(environment))
    {
    }
    Result<void> run(const terminal::TerminalSize& size, Receiver<terminal::TransportMessage> messages,
                     Sender<terminal::TransportEvent> events) override;

private:
    host::ConnectionProfile m_profile;
    SshEnvironment m_environment;
};

class SshTerminalTarget final : public terminal::TerminalTarget
{
public:
    SshTerminalTarget(host::ConnectionProfile profile, SshEnvironment environment)
        : m_profile(std::move(profile)), m_environment(std::move(environment))
    {
    }
    std::unique_ptr<terminal::TerminalTransport> into_transport() const override
    {
        return std::make_unique<SshTransport>(m_profile, m_environment);
    }

private:
    host::ConnectionProfile m_profile;
    SshEnvironment m_environment;
};

// The server's login banner as the terminal shows it: text, never commands.
// Line ends become CR LF, tabs stay, other control characters (C0, DEL, C1)
// are written visibly ("^[", "^?", "<U+009B>"), invalid UTF-8 becomes
// U+FFFD, and the text ends with a line end. Empty for an empty banner.
std::string shown_server_text(std::string_view banner);

// SshContext::terminal_target: a new shared target with copies of both.
std::shared_ptr<SshTerminalTarget> terminal_target(const SshEnvironment& environment,
                                                   const host::ConnectionProfile& profile);

} // namespace quorvex::ssh
