#pragma once

// CenterTabPanel: what every centre tab is to the workspace and its dock:
// remote terminal, SFTP, local terminal and settings tabs derive from it
// (tests add kinds of their own). The workspace keeps the panels in one map
// per kind, builds their tab-bar titles, asks them for menus and toolbar
// buttons, and derives each host's connection state from link(). Main
// thread only.

#include "host/records.h"
#include "shared/tab_menus.h"
#include "ui/actions.h"
#include "ui/explorer_command.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMenu;

namespace quorvex::host {
class HostStore;
}

namespace quorvex::workspace {

// A tab's share in its host's connection state.
enum class TabLink : std::uint8_t { None, Connecting, Connected };

class CenterTabPanel : public QWidget
{
    Q_OBJECT

public:
    CenterTabPanel(ui::CenterTab identity, std::optional<host::HostId> host_id, QWidget* parent = nullptr);

    ui::CenterTab identity() const { return m_identity; }
    std::optional<host::HostId> host_id() const { return m_host_id; }
    // The name the dock stores for the kind ("TerminalPanel", ...).
    virtual QString panel_name() const = 0;
    // Terminal: Starting -> Connecting, Running -> Connected; SFTP: state 1 / 2.
    virtual TabLink link() const { return TabLink::None; }

    // The element that stands for the tab in the tab bar (a ClosableTabTitle),
    // built once when the tab enters a tab bar.
    virtual QWidget* build_title() = 0;
    // On title_changed: brings the element build_title made up to date in
    // place (never a new one: its menu may be open). By default the text
    // becomes shown_title().
    virtual void update_title(QWidget* title);
    // Drawn after the title (a latency label), or null; asked again on
    // every title_changed.
    virtual QWidget* build_title_suffix() { return nullptr; }
    // Appends the tab's menu (title right-click and the tab bar's drop-down).
    virtual void fill_menu(QMenu& menu) = 0;
    // Buttons at the right end of the tab bar while this tab is shown.
    virtual std::vector<QWidget*> build_toolbar(QWidget* parent);
    // Where the keyboard focus goes when the tab is shown.
    virtual QWidget* focus_target() { return this; }

    // The close path: a tab that must ask first (running transfers) calls
    // close_now only once the user agreed.
    virtual void request_close(std::function<void()> close_now) { close_now(); }

    // Renameable kinds (remote terminal, SFTP).
    virtual bool is_renameable() const { return false; }
    // The title shown without a custom title.
    virtual QString default_title() const { return {}; }
    const std::optional<QString>& custom_title() const { return m_custom_title; }
    void set_custom_title(std::optional<QString> title);
    // The custom title, else the default title.
    QString shown_title() const { return m_custom_title.value_or(default_title()); }
    // What the tab's title element reads (a local shell's own window title, say).
    virtual QString tab_text() const { return shown_title(); }

    // Connection commands of host tabs; the kinds that have none ignore them.
    virtual void reconnect() {}
    virtual void disconnect_tab() {}
    // At quit, before any tab goes: tells the tab's session to end without
    // waiting for it, so that every session ends at the same time and the
    // tabs' own ends (which wait) add up to the slowest one only.
    virtual void begin_ending() {}

    // SFTP tabs: transfers of the tab's queue that have not finished.
    virtual std::size_t unfinished_transfers() const { return 0; }
    // Local terminals: a program other than the shell runs in front, which
    // quitting would end.
    virtual bool runs_program() const { return false; }

    // SFTP tabs: what the status bar says about the tab besides its
    // connection (the error of one of its panes), with status_message_changed
    // whenever it changes.
    virtual std::optional<std::string> status_message() const { return std::nullopt; }

    // SFTP tabs: the id that stale explorer actions are checked against, and
    // the command runner.
    virtual std::optional<std::uint64_t> second_id() const { return std::nullopt; }
    virtual void run_explorer_command(const explorer::ExplorerCommand&) {}

    // The tab's place in the tab bar that holds it (set by that tab bar).
    std::optional<shared::TabPlace> place() const { return m_place ? m_place() : std::nullopt; }
    void set_place_source(std::function<std::optional<shared::TabPlace>()> source) { m_place = std::move(source); }

protected:
    // Host tabs: the title shows the host's name and operating system, so a
    // rename or an edited kind emits title_changed at once, connected or not.
    void follow_host(const host::HostStore& store);
    // A host tab's title element: the host's mark (`mark_name` and the
    // host's operating system) before the shown title, the close button
    // that sends `close`, and the tab's menu. Its elements are named after
    // `kind`: "<kind>-tab", "<kind>-tab-os" and "close-<kind>", each with
    // the tab's number.
    QWidget* build_host_title(const host::HostStore& store, const char* kind, const QString& mark_name,
                              std::unique_ptr<ui::Action> close);
    // Brings such an element up to date with the shown title and the host.
    void update_host_title(QWidget* title, const host::HostStore& store, const QString& mark_name);

Q_SIGNALS:
    void link_changed();
    void title_changed();
    void toolbar_changed();
    void status_message_changed();

private:
    ui::CenterTab m_identity;
    std::optional<host::HostId> m_host_id;
    std::optional<QString> m_custom_title;
    std::function<std::optional<shared::TabPlace>()> m_place;
    std::optional<std::pair<std::string, std::optional<host::OsKind>>> m_shown_host;
};

// "<name>-<number>": element ids that pair a name with a tab's number.
QString paired_id(const char* name, std::uint64_t number);

} // namespace quorvex::workspace
