#pragma once

// A test tab kind for the workspace (terminal tabs and SFTP tabs arrive
// later), store builders, and a deadline wait that keeps the event loop turning.

#include "host/store.h"
#include "support/qt_wait.h"
#include "workspace/center_tab.h"

#include <QCoreApplication>

class QWidget;

#include <chrono>
#include <functional>
#include <string>

namespace quorvex::ui {
class Dialog;
}

namespace quorvex::workspace::test_support {

// A centre tab whose connection share the test sets. Terminal and SFTP kinds
// build their tab titles the way the real tabs do.
class TestTab : public CenterTabPanel
{
    Q_OBJECT

public:
    TestTab(ui::CenterTab identity, std::optional<host::HostId> host, const host::HostStore& hosts);

    QString panel_name() const override { return QStringLiteral("TestPanel"); }
    TabLink link() const override { return m_link; }
    void set_link(TabLink link);
    std::optional<std::string> status_message() const override { return m_status_message; }
    void set_status_message(std::optional<std::string> message);
    QWidget* build_title() override;
    void fill_menu(QMenu& menu) override;
    std::vector<QWidget*> build_toolbar(QWidget* parent) override;
    bool is_renameable() const override { return true; }
    QString default_title() const override;
    void request_close(std::function<void()> close_now) override;
    std::optional<std::uint64_t> second_id() const override { return m_second_id; }
    void run_explorer_command(const explorer::ExplorerCommand& command) override { m_commands.push_back(command); }
    void reconnect() override { ++m_reconnects; }
    void disconnect_tab() override { ++m_disconnects; }
    std::size_t unfinished_transfers() const override { return m_unfinished_transfers; }

    // When set, closing waits until the test calls the stored callback.
    bool hold_close = false;
    std::function<void()> pending_close;
    std::uint64_t m_second_id = 1;
    std::vector<explorer::ExplorerCommand> m_commands;
    int m_reconnects = 0;
    int m_disconnects = 0;
    std::size_t m_unfinished_transfers = 0;
    std::optional<std::string> m_status_message;

private:
    const host::HostStore& m_hosts;
    TabLink m_link = TabLink::Connecting;
};

// The prompt card on top of the dialog layer of `root`'s window (host key,
// changed key or typed responses); null when another card or none is on top.
ui::Dialog* prompt_card(const QWidget& root);

host::HostSettings host_settings(std::string name, std::string address = "10.0.0.1",
                                 std::optional<host::GroupId> group = std::nullopt);

using ::quorvex::testing_support::wait_until;

} // namespace quorvex::workspace::test_support
