#pragma once

// The worker side of an SFTP tab as a test scripts it: the factory hands the
// tab a worker that records every command on the main thread, and the test
// puts events on the tab's event channel, ends the worker, or makes the next
// start fail as a thread that cannot be made does.

#include "explorer/explorer_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::explorer::testing {

struct ScriptedWorkers {
    std::vector<sftp::SftpCommand> commands;
    std::optional<Sender<sftp::SftpEvent>> events;
    int started = 0;
    bool alive = true;
    // The next start fails the way a thread that cannot be made does.
    std::optional<std::string> refuse_start;

    ExplorerWorkerFactory factory()
    {
        return [this](const host::ConnectionProfile&, Sender<sftp::SftpEvent> sender) -> std::unique_ptr<ExplorerWorker> {
            ++started;
            if (refuse_start) {
                (void)sender.send(sftp::event::Disconnected{"无法启动 SFTP：" + *refuse_start});
                refuse_start.reset();
                return nullptr; // the sender goes: the channel ends
            }
            alive = true;
            events = std::move(sender);
            return std::make_unique<Worker>(*this);
        };
    }
    void push(sftp::SftpEvent event) { ASSERT_TRUE(events && events->send(std::move(event))); }
    // The worker's loop ends: commands are refused and the event channel closes.
    void end()
    {
        alive = false;
        events.reset();
    }
    template <typename C> std::size_t count() const
    {
        return static_cast<std::size_t>(
            std::ranges::count_if(commands, [](const sftp::SftpCommand& c) { return std::holds_alternative<C>(c); }));
    }
    template <typename C> const C* last() const
    {
        for (auto it = commands.rbegin(); it != commands.rend(); ++it)
            if (const C* found = std::get_if<C>(&*it))
                return found;
        return nullptr;
    }

    class Worker final : public ExplorerWorker
    {
    public:
        explicit Worker(ScriptedWorkers& workers) : m_workers(workers) {}
        bool send(sftp::SftpCommand command) override
        {
            if (!m_workers.alive)
                return false;
            m_workers.commands.push_back(std::move(command));
            return true;
        }

    private:
        ScriptedWorkers& m_workers;
    };
};


} // namespace quorvex::explorer::testing
