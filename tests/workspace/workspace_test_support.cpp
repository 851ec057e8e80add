/*
 * Implements a workspace tab that a test steers by hand, plus a lookup for the prompt dialog on
 * top and a builder for host settings. A test sets the link or the status message, the tab stores
 * it and emits the matching signal, and the workspace reacts as it would to a real connection.
 * Titles and menus come from the shared helpers, chosen by the tab's kind, and the host is looked
 * up in the store each time, so a deleted host falls back to defaults. Closing either runs at once
 * or is parked for the test to finish.
 */
#include "workspace_test_support.h"

#include "shared/closable_tab.h"
#include "shared/host_mark.h"
#include "ui/dialog_layer.h"

#include <QElapsedTimer>
#include <QThread>
#include <QToolButton>

namespace quorvex::workspace::test_support {

// The tab keeps a reference to the store and not a copy, so the store must outlive the tab.
TestTab::TestTab(ui::CenterTab identity, std::optional<host::HostId> host, const host::HostStore& hosts)
    : CenterTabPanel(identity, host), m_hosts(hosts)
{
}

// Recognises a prompt by the object name of the top dialog; a prompt lying under another dialog is
// not found. The const_cast is there because dialog_layer() takes a non-const widget.
ui::Dialog* prompt_card(const QWidget& root)
{
    ui::DialogLayer* layer = ui::dialog_layer(const_cast<QWidget*>(&root));
    ui::Dialog* top = layer ? layer->top() : nullptr;
    if (!top)
        return nullptr;
    const QString& id = top->objectName();
    const bool prompt = id == QLatin1String("ssh-auth-dialog") || id == QLatin1String("host-key-unknown-dialog") ||
                        id == QLatin1String("host-key-changed-dialog");
    return prompt ? top : nullptr;
}

// Stores before emitting, so a slot that calls link() reads the new value. The signal is sent even
// when the value is unchanged.
void TestTab::set_link(TabLink link)
{
    m_link = link;
    Q_EMIT link_changed();
}

void TestTab::set_status_message(std::optional<std::string> message)
{
    m_status_message = std::move(message);
    Q_EMIT status_message_changed();
}

// The name is not cached: a tab without a host, or whose host was deleted after it opened, gets
// "终端" (terminal).
QString TestTab::default_title() const
{
    const host::HostRecord* host = host_id() ? m_hosts.find_host(*host_id()) : nullptr;
    return host ? QString::fromStdString(host->name) : QStringLiteral("终端");
}

// Kinds other than Explorer take the terminal names and the terminal close action. The object
// names are the ones the tests search for: terminal 1 gives "terminal-tab-1".
QWidget* TestTab::build_title()
{
    const ui::TabId id = identity().id;
    const bool explorer = identity().kind == ui::CenterTab::Kind::Explorer;
    const host::HostRecord* host = host_id() ? m_hosts.find_host(*host_id()) : nullptr;
    auto* mark = new shared::HostMark(paired_id(explorer ? "explorer-tab-os" : "terminal-tab-os", id),
                                      shared::MarkSize::Small, default_title(), host ? host->os : std::nullopt, true);
    auto* title =
        new shared::ClosableTabTitle(paired_id(explorer ? "explorer-tab" : "terminal-tab", id), shown_title(), mark);
    if (explorer)
        title->with_close({paired_id("close-explorer", id), std::make_unique<CloseExplorer>(id)});
    else
        title->with_close({paired_id("close-terminal", id), std::make_unique<CloseTerminal>(id)});
    // Runs each time a menu is built, so the items reflect the tab's place and link at that
    // moment, not at the time the title was made.
    title->with_menu([this](QMenu& menu) { fill_menu(menu); });
    return title;
}

// A tab without a host passes host id 0. The SFTP menu also takes whether the link has left the
// Connecting state, which the terminal menu does not need.
void TestTab::fill_menu(QMenu& menu)
{
    const host::HostRecord* host = host_id() ? m_hosts.find_host(*host_id()) : nullptr;
    if (identity().kind == ui::CenterTab::Kind::Explorer) {
        shared::explorer_tab_menu(menu,
                                  {identity().id, host_id().value_or(0), shared::host_address_is_ip(host),
                                   m_link != TabLink::Connecting, place()},
                                  this);
        return;
    }
    shared::terminal_tab_menu(menu, {identity().id, host_id().value_or(0), shared::host_address_is_ip(host), place()},
                              this);
}

std::vector<QWidget*> TestTab::build_toolbar(QWidget* parent)
{
    auto* reconnect = new QToolButton(parent);
    reconnect->setObjectName(QStringLiteral("reconnect"));
    return {reconnect};
}

// With hold_close set, the callback is parked in pending_close and the tab stays open until the
// test calls it. Otherwise the close happens before this returns, which is why tests can check for
// the missing tab right after the dispatch.
void TestTab::request_close(std::function<void()> close_now)
{
    if (hold_close) {
        pending_close = std::move(close_now);
        return;
    }
    close_now();
}

host::HostSettings host_settings(std::string name, std::string address, std::optional<host::GroupId> group)
{
    host::HostSettings settings;
    settings.group_id = group;
    settings.name = std::move(name);
    settings.address = std::move(address);
    settings.username = "deploy";
    settings.no_password = true;
    return settings;
}


} // namespace quorvex::workspace::test_support
