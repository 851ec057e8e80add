#pragma once

// Workspace: the root view of the main window. It fills the window with the
// title bar, the dock (the left dock holding the Sidebar, 280 px and
// collapsible, and the centre area of tab groups, which shows the recent-hosts
// page while it has no tab), and the status-bar slot; it answers the actions
// that bubble up to it ("workspace" is the element they reach), keeps the
// centre tabs in one map per kind with their own id counters, derives each
// host's connection state from its tabs, follows the appearance settings,
// and shares one LocalDisk with every SFTP tab.
//
// Tab kinds come from their subsystems through factories; a kind without a
// factory opens nothing. Main thread only.

#include "cli/cli_integration.h"
#include "explorer/local_disk.h"
#include "host/store.h"
#include "settings/store.h"
#include "ui/actions.h"
#include "workspace/center_tab.h"
#include "workspace/sidebar.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSplitter;

namespace quorvex::platform {
enum class ColorScheme;
}

namespace quorvex::workspace {

class AppearanceState;
class CenterArea;
class TabGroup;
class DockSkin;

struct WorkspaceOptions {
    std::filesystem::path data_dir;
    // Follow the desktop portal's light or dark preference (off in tests).
    bool watch_desktop_appearance = true;
    // Where the console command and the skill files go (cli_install_path());
    // none: installing is not offered and no integration check runs.
    std::optional<cli::integration::IntegrationPaths> cli_paths;
};

class Workspace : public QWidget
{
    Q_OBJECT

public:
    using HostTabFactory = std::function<CenterTabPanel*(ui::TabId id, host::HostId host)>;
    using LocalTabFactory = std::function<CenterTabPanel*(ui::TabId id)>;
    using SettingsTabFactory = std::function<CenterTabPanel*()>;

    Workspace(host::HostStore& hosts, settings::SettingsStore& settings, WorkspaceOptions options,
              QWidget* parent = nullptr);
    ~Workspace() override;

    // ---- Tab kinds (remote terminal, SFTP, local terminal, settings).
    void set_terminal_factory(HostTabFactory factory) { m_terminal_factory = std::move(factory); }
    void set_explorer_factory(HostTabFactory factory) { m_explorer_factory = std::move(factory); }
    void set_local_terminal_factory(LocalTabFactory factory) { m_local_factory = std::move(factory); }
    void set_settings_factory(SettingsTabFactory factory) { m_settings_factory = std::move(factory); }

    // ---- Left dock and the plug-in points of other views.
    Sidebar& sidebar() { return *m_sidebar; }
    TitleBar& title_bar() { return *m_title_bar; }
    DockSkin& dock_skin() { return *m_skin; }
    CenterArea& center() { return *m_center; }
    void set_recent_hosts_view(QWidget* view); // ownership taken
    void set_status_bar(QWidget* status_bar);  // ownership taken
    bool is_left_dock_open() const;
    // A centre tab group fills the dock (ToggleDockZoom).
    bool is_dock_zoomed() const { return m_dock_zoom.has_value(); }
    void set_left_dock_open(bool open);
    void show_sidebar_mode(SidebarMode mode);
    void set_update_notice(std::optional<UpdateNotice> notice);
    void set_running_forwards(std::uint64_t count);
    std::uint64_t running_forwards() const { return m_running_forwards; }
    // Forwards a restart would interrupt (reconnecting ones too); shown nowhere.
    void set_active_forwards(std::uint64_t count) { m_active_forwards = count; }
    std::uint64_t active_forwards() const { return m_active_forwards; }

    // ---- Centre tabs.
    void connect_host(host::HostId host);
    void open_explorer(host::HostId host);
    void new_local_terminal();
    void open_settings();
    CenterTabPanel* tab(ui::CenterTab tab) const;
    // Ascending ids.
    std::vector<CenterTabPanel*> tabs_of_kind(ui::CenterTab::Kind kind) const;
    std::vector<CenterTabPanel*> explorer_tabs_of_host(host::HostId host) const;
    std::vector<CenterTabPanel*> terminal_tabs_of_host(host::HostId host) const;
    std::vector<CenterTabPanel*> tabs_of_host(ui::CenterTab::Kind kind, host::HostId host) const;
    // A remote terminal tab or an SFTP tab of the host is open.
    bool host_has_open_tabs(host::HostId host) const;
    // The host's SFTP tabs that hold unfinished transfers (tabs, not transfers).
    std::size_t host_transfer_batches(host::HostId host) const;
    std::optional<ui::CenterTab> active_tab() const { return m_active_tab; }
    // The close path of the tab's kind (an SFTP tab may ask first).
    void close_tab(ui::CenterTab tab);
    // Everything the host has open in the centre goes, SFTP tabs without
    // asking (a delete confirmation announced their transfers), and the
    // questions of its tabs with them.
    void close_host_tabs(host::HostId host);
    ui::TabId next_id(ui::CenterTab::Kind kind) const { return m_next_id[static_cast<std::size_t>(kind)]; }
    // At quit, while the workspace and the stores are whole: the tabs end
    // their sessions and go, and nothing they report on the way out reaches
    // the workspace (no recent-connection records, no rebuilt rows). Runs
    // once; the destructor runs it too.
    void shut_down();
    bool is_shutting_down() const { return m_shutting_down; }
    // Shows the window restored and in front (a second start asks for it).
    void bring_to_front();

    // ---- Connection state.
    void record_connection(host::HostId host);
    std::optional<host::HostId> status_host() const { return m_status_host; }

    // ---- CLI.
    // What of the external CLI is installed; the settings page observes it.
    cli::CliIntegration& cli_integration() const { return *m_cli_integration; }

    // ---- Appearance and shared services.
    AppearanceState& appearance() { return *m_appearance; }
    void set_system_color_scheme(platform::ColorScheme scheme);
    const std::shared_ptr<const explorer::LocalDisk>& local_files() const { return m_local_files; }
    const WorkspaceOptions& options() const { return m_options; }

Q_SIGNALS:
    // shut_down() has begun: nothing new is to reach the window.
    void shutting_down();
    void active_tab_changed(std::optional<quorvex::ui::CenterTab> tab);
    void status_host_changed(std::optional<qint64> host);
    // A tab left the centre: its queued connection questions go with it.
    void tab_closed(quorvex::ui::CenterTab tab, std::optional<qint64> host);
    // A terminal tab is disconnected or reconnected (also for an id that
    // names no open tab): its queued questions no longer apply.
    void tab_prompts_drop_requested(quorvex::ui::CenterTab tab);
    // A host is disconnected: the questions of its tabs no longer apply.
    void host_prompts_drop_requested(qint64 host);
    // Explorer command 28 on this SFTP side: drop its queued questions first.
    void explorer_prompts_drop_requested(quorvex::ui::TabId explorer_id, std::uint64_t second_id);
    // A forward is being stopped: its queued questions go, one on screen is cancelled.
    void forward_prompts_drop_requested(qint64 forward_id);

private:
    void build();
    void register_actions();
    void focus_host_list_once();
    void start_cli_integration();
    void add_tab(CenterTabPanel* panel);
    void remove_tab(ui::CenterTab tab);
    void on_panel_shown(CenterTabPanel* panel);
    void activate(CenterTabPanel* panel);
    void on_focus_changed(QWidget* now);
    void on_dock_layout_changed();
    void on_host_store_event(const host::HostStoreEvent& event);
    void reconnect_host_terminals(host::HostId host);
    void disconnect_terminal(ui::TabId id);
    void reconnect_terminal(ui::TabId id);
    void change_terminal_link(ui::TabId id, void (CenterTabPanel::*change)());
    void disconnect_host(host::HostId host);
    void set_status_host(std::optional<host::HostId> host);
    void on_settings_changed();
    void refresh_title_bar();
    void close_tabs(const CloseTabs& request);
    void rename_tab(ui::CenterTab tab);
    void copy_host_text(host::HostId host, bool public_id);
    void toggle_theme();
    void set_file_size_format(ui::FileSizeFormat format);
    void zoom(int step);
    void toggle_dock_zoom(TabGroup* group = nullptr); // none: the focused group
    void end_dock_zoom();
    TabGroup* focused_tab_group() const;
    void dispatch_explorer_action(const ExplorerAction& action);
    void explorer_shortcut(const ExplorerShortcut& shortcut);
    void notify_error(const QString& title, const QString& text);

    host::HostStore& m_hosts;
    settings::SettingsStore& m_settings;
    WorkspaceOptions m_options;

    TitleBar* m_title_bar = nullptr;
    QWidget* m_dock = nullptr;
    QSplitter* m_dock_splitter = nullptr;
    QWidget* m_left_dock = nullptr;
    Sidebar* m_sidebar = nullptr;
    CenterArea* m_center = nullptr;
    DockSkin* m_skin = nullptr;
    QWidget* m_status_slot = nullptr;
    AppearanceState* m_appearance = nullptr;
    QObject* m_desktop_appearance = nullptr;

    HostTabFactory m_terminal_factory;
    HostTabFactory m_explorer_factory;
    LocalTabFactory m_local_factory;
    SettingsTabFactory m_settings_factory;
    std::array<std::map<ui::TabId, QPointer<CenterTabPanel>>, 4> m_tabs;
    std::array<ui::TabId, 4> m_next_id = {1, 1, 1, 1};
    std::optional<ui::CenterTab> m_active_tab;
    std::optional<host::HostId> m_status_host;
    std::optional<UpdateNotice> m_update_notice;
    std::uint64_t m_running_forwards = 0;
    bool m_shutting_down = false;
    std::uint64_t m_active_forwards = 0;
    bool m_start_focus_given = false;
    // While a tab group fills the dock: it, and whether the left dock was open.
    struct DockZoom {
        TabGroup* group = nullptr;
        bool left_dock_was_open = false;
    };
    std::optional<DockZoom> m_dock_zoom;

    std::shared_ptr<const explorer::LocalDisk> m_local_files;
    cli::CliIntegration* m_cli_integration = nullptr;
};

} // namespace quorvex::workspace
