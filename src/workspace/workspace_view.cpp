/*
 * Builds the main window's content (title bar, left dock with the sidebar, centre area, status bar
 * slot) and manages the tabs from creation to removal. A new tab comes from a factory, goes
 * through add_tab into m_tabs and the centre area, and leaves through remove_tab. m_tabs decides
 * whether a tab exists: handlers look tabs up there by identity, so a late request for a closed
 * tab does nothing. The link states of a host's tabs are folded into one connection state in the
 * host store, and showing or focusing a remote tab makes its host the current one. shut_down has
 * to run while the members are still intact.
 */
#include "workspace/workspace_view.h"

#include "host/connection_test_notice.h"
#include "shared/rename_tab_dialog.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/key_context.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/text.h"
#include "workspace/appearance.h"
#include "workspace/center_area.h"
#include "workspace/dock_skin.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace quorvex::workspace {
namespace {

constexpr int kLeftDockWidth = 280;
// As narrow as an SFTP tab's two file panes can be.
constexpr int kCentreLeastWidth = 604;
// Sizes are font sizes. From 16, zooming in gives 18 and then 20, where it stays; zooming out
// gives 14 and then 12.
constexpr qreal kZoomStep = 2.0;
constexpr qreal kZoomMin = 12.0;
constexpr qreal kZoomMax = 20.0;
constexpr qreal kZoomReset = 16.0;

// Turns a tab kind into the index of its entry in m_tabs and m_next_id, so both need an entry for
// each kind's numeric value.
std::size_t slot(ui::CenterTab::Kind kind)
{
    return static_cast<std::size_t>(kind);
}

// The key a tab has in its kind's map (the settings tab has none: 0).
ui::TabId map_key(ui::CenterTab tab)
{
    // One fixed key means there is room for a single settings tab; open_settings therefore looks
    // for an open one before it makes another.
    return tab.kind == ui::CenterTab::Kind::Settings ? 0 : tab.id;
}

// Tells the tabs that belong to a saved host from local terminals and the settings tab; only the
// former may change the current host.
bool is_host_tab(ui::CenterTab tab)
{
    return tab.kind == ui::CenterTab::Kind::Terminal || tab.kind == ui::CenterTab::Kind::Explorer;
}

} // namespace

// The order matters: the kit comes first because build() creates widgets and listens to the theme
// manager, and the actions come after build() because their handlers use the sidebar, the skin and
// the centre area without checking for null.
Workspace::Workspace(host::HostStore& hosts, settings::SettingsStore& settings, WorkspaceOptions options,
                     QWidget* parent)
    : QWidget(parent), m_hosts(hosts), m_settings(settings), m_options(std::move(options)),
      m_local_files(std::make_shared<const explorer::LocalDisk>())
{
    ui::Kit::init();
    build();
    register_actions();
    start_cli_integration();
}

Workspace::~Workspace()
{
    shut_down();
}

void Workspace::shut_down()
{
    // May be called ahead of the destructor, whose own call then returns here. The flag is set
    // before the signal, so a slot that calls back in cannot start a second round, and
    // record_connection stays quiet from now on.
    if (m_shutting_down)
        return;
    m_shutting_down = true;
    Q_EMIT shutting_down();
    // The application's focus moves while the child widgets are deleted,
    // after this class's part of the object is gone: stop listening first.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    // Tabs go before the services they use, and what they say while going
    // (a session ending) reaches nothing of the workspace.
    m_center->shut_down();
    // Every tab is cut off and told that it is ending before the first one is deleted in the loop
    // below.
    for (auto& map : m_tabs) {
        for (auto& [id, panel] : map) {
            if (panel) {
                disconnect(panel, nullptr, this, nullptr);
                panel->begin_ending();
            }
        }
    }
    for (auto& map : m_tabs) {
        // Taken out first: a tab's destructor may look its siblings up.
        auto taken = std::exchange(map, {});
        // An entry whose tab is already gone gives null, and deleting null does nothing.
        for (auto& [id, panel] : taken)
            delete panel.data();
    }
}

// Creates the widgets from top to bottom, then the appearance, and connects the signals near the
// end, so that no slot runs before the members it uses exist. Children are owned through their Qt
// parents.
void Workspace::build()
{
    setObjectName(QStringLiteral("workspace"));
    ui::set_key_context(this, QStringLiteral("Workspace"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_title_bar = new TitleBar(this, this);
    column->addWidget(m_title_bar);

    m_dock = new QWidget(this);
    m_dock->setObjectName(QStringLiteral("quorvex-dock"));
    auto* dock_layout = new QVBoxLayout(m_dock);
    dock_layout->setContentsMargins(0, 0, 0, 0);
    m_dock_splitter = new QSplitter(Qt::Horizontal, m_dock);
    m_dock_splitter->setObjectName(QStringLiteral("dock-area"));
    m_dock_splitter->setHandleWidth(1);
    dock_layout->addWidget(m_dock_splitter);
    column->addWidget(m_dock, 1);

    // The whole dock, not the sidebar in it, is shown and hidden: is_left_dock_open,
    // set_left_dock_open and the zoom all work on this widget.
    m_left_dock = new QWidget(m_dock_splitter);
    m_left_dock->setObjectName(QStringLiteral("left-dock"));
    auto* left_layout = new QVBoxLayout(m_left_dock);
    left_layout->setContentsMargins(0, 0, 0, 0);
    m_sidebar = new Sidebar(m_left_dock);
    left_layout->addWidget(m_sidebar);
    m_dock_splitter->addWidget(m_left_dock);

    auto* center_container = new QWidget(m_dock_splitter);
    m_center = new CenterArea(center_container);
    auto* recent = new QWidget;
    recent->setObjectName(QStringLiteral("recent-hosts"));
    // The skin gets the centre area and the widget for recent hosts, so both are made first. It
    // switches between them through set_center_empty.
    m_skin = new DockSkin(center_container, m_center, recent, this);
    m_dock_splitter->addWidget(center_container);
    // The centre is never wider than this at the dock's cost: a tab whose
    // content asks for more is laid out narrower, and the left dock keeps
    // the width the user gave it.
    center_container->setMinimumWidth(kCentreLeastWidth);
    // The user may drag the left dock down to nothing but not the centre. The stretch factors give
    // extra window width to the centre, so the dock keeps its width when the window grows.
    m_dock_splitter->setCollapsible(0, true);
    m_dock_splitter->setCollapsible(1, false);
    m_dock_splitter->setStretchFactor(0, 0);
    m_dock_splitter->setStretchFactor(1, 1);
    m_dock_splitter->setSizes({kLeftDockWidth, 1000});

    // An empty holder, so that set_status_bar can put in or replace the bar later without touching
    // the outer column.
    m_status_slot = new QWidget(this);
    m_status_slot->setObjectName(QStringLiteral("status-bar"));
    auto* status_layout = new QVBoxLayout(m_status_slot);
    status_layout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_status_slot);

    m_appearance = new AppearanceState(this);
    // The desktop's scheme is read before the first apply() below, so the first theme already
    // takes it into account. The signal is connected before watch() starts, so no change is lost
    // in between.
    if (m_options.watch_desktop_appearance) {
        auto* desktop = new platform::DesktopAppearance(this);
        m_desktop_appearance = desktop;
        m_appearance->set_system_scheme(platform::DesktopAppearance::read_color_scheme());
        connect(desktop, &platform::DesktopAppearance::color_scheme_changed, this,
                [this](platform::ColorScheme scheme) { set_system_color_scheme(scheme); });
        desktop->watch();
    }
    // Runs before theme_changed is connected, so the title bar hears nothing of this first theme;
    // the refresh at the end of build() gives it its first state.
    m_appearance->apply(m_settings.settings());

    connect(&m_hosts, &host::HostStore::event_occurred, this, &Workspace::on_host_store_event);
    connect(&m_settings, &settings::SettingsStore::settings_changed, this, [this] { on_settings_changed(); });
    connect(&ui::Kit::init().themes(), &ui::ThemeManager::theme_changed, this, [this] { refresh_title_bar(); });
    connect(m_center, &CenterArea::layout_changed, this, &Workspace::on_dock_layout_changed);
    connect(m_center, &CenterArea::panel_shown, this, &Workspace::on_panel_shown);
    connect(m_center, &CenterArea::zoom_requested, this, [this](TabGroup* group) { toggle_dock_zoom(group); });
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { on_focus_changed(now); });
    connect(m_sidebar, &Sidebar::panels_changed, this, [this] {
        focus_host_list_once();
        refresh_title_bar();
    });

    // No tab exists yet, so this starts with the recent hosts. From then on on_dock_layout_changed
    // decides it from the tabs in the centre area.
    m_skin->set_center_empty(m_tabs[slot(ui::CenterTab::Kind::Terminal)].empty());
    refresh_title_bar();
}

// The lists are plugged into the sidebar after the workspace is built; the
// keyboard starts in the host list as soon as it is there.
void Workspace::focus_host_list_once()
{
    if (m_start_focus_given || !m_sidebar->has_panel(SidebarMode::Hosts))
        return;
    // Marked as done before the mode is checked: if another list is showing when the hosts arrive,
    // the start focus is given up for good, and a later panels_changed cannot pull the keyboard
    // away from the user.
    m_start_focus_given = true;
    if (m_sidebar->mode() != SidebarMode::Hosts)
        return;
    if (QWidget* focus = m_sidebar->focus_target())
        focus->setFocus(Qt::OtherFocusReason);
}

// Binds each action to a method of this widget. Actions about a tab carry its id, which is turned
// into a CenterTab identity, so the methods below share one way of finding tabs.
void Workspace::register_actions()
{
    ui::on_action<ToggleHostPanel>(this, [this](const ToggleHostPanel&) { set_left_dock_open(!is_left_dock_open()); });
    ui::on_action<ShowHosts>(this, [this](const ShowHosts&) { show_sidebar_mode(SidebarMode::Hosts); });
    ui::on_action<ShowForwards>(this, [this](const ShowForwards&) { show_sidebar_mode(SidebarMode::Forwards); });
    ui::on_action<ShowCredentials>(this,
                                   [this](const ShowCredentials&) { show_sidebar_mode(SidebarMode::Credentials); });
    ui::on_action<FocusSearch>(this, [this](const FocusSearch&) {
        set_left_dock_open(true);
        m_sidebar->focus_search();
    });
    ui::on_action<ConnectHost>(this, [this](const ConnectHost& a) { connect_host(a.host_id); });
    // Opens one more terminal tab for every host in the group and its subgroups, including hosts
    // that already have one.
    ui::on_action<ConnectGroup>(this, [this](const ConnectGroup& a) {
        for (host::HostId host : m_hosts.hosts_in_group_subtree(a.group_id))
            connect_host(host);
    });
    ui::on_action<OpenExplorer>(this, [this](const OpenExplorer& a) { open_explorer(a.host_id); });
    ui::on_action<NewLocalTerminal>(this, [this](const NewLocalTerminal&) { new_local_terminal(); });
    ui::on_action<OpenSettings>(this, [this](const OpenSettings&) { open_settings(); });
    ui::on_action<CloseTerminal>(this,
                                 [this](const CloseTerminal& a) { close_tab(ui::CenterTab::terminal(a.terminal_id)); });
    ui::on_action<CloseExplorer>(this,
                                 [this](const CloseExplorer& a) { close_tab(ui::CenterTab::explorer(a.explorer_id)); });
    ui::on_action<CloseLocalTerminal>(
        this, [this](const CloseLocalTerminal& a) { close_tab(ui::CenterTab::local_terminal(a.local_terminal_id)); });
    ui::on_action<CloseSettings>(this, [this](const CloseSettings&) { close_tab(ui::CenterTab::settings()); });
    ui::on_action<CloseActiveTab>(this, [this](const CloseActiveTab&) {
        // close_tab takes the identity by value. That matters here, since remove_tab resets
        // m_active_tab while it still needs the identity.
        if (m_active_tab)
            close_tab(*m_active_tab);
    });
    ui::on_action<CloseTabs>(this, [this](const CloseTabs& a) { close_tabs(a); });
    ui::on_action<RenameTerminal>(
        this, [this](const RenameTerminal& a) { rename_tab(ui::CenterTab::terminal(a.terminal_id)); });
    ui::on_action<RenameExplorer>(
        this, [this](const RenameExplorer& a) { rename_tab(ui::CenterTab::explorer(a.explorer_id)); });
    ui::on_action<ReconnectTerminal>(this, [this](const ReconnectTerminal& a) { reconnect_terminal(a.terminal_id); });
    ui::on_action<DisconnectTerminal>(this,
                                      [this](const DisconnectTerminal& a) { disconnect_terminal(a.terminal_id); });
    ui::on_action<DisconnectHost>(this, [this](const DisconnectHost& a) { disconnect_host(a.host_id); });
    ui::on_action<CopyHostAddress>(this, [this](const CopyHostAddress& a) { copy_host_text(a.host_id, false); });
    ui::on_action<CopyHostId>(this, [this](const CopyHostId& a) { copy_host_text(a.host_id, true); });
    ui::on_action<ToggleTheme>(this, [this](const ToggleTheme&) { toggle_theme(); });
    ui::on_action<SetFileSizeFormat>(this, [this](const SetFileSizeFormat& a) { set_file_size_format(a.format); });
    ui::on_action<ZoomIn>(this, [this](const ZoomIn&) { zoom(1); });
    ui::on_action<ZoomOut>(this, [this](const ZoomOut&) { zoom(-1); });
    ui::on_action<ZoomReset>(this, [this](const ZoomReset&) { zoom(0); });
    ui::on_action<ui::ToggleDockZoom>(this, [this](const ui::ToggleDockZoom&) { toggle_dock_zoom(); });
    ui::on_action<ExplorerAction>(this, [this](const ExplorerAction& a) { dispatch_explorer_action(a); });
    ui::on_action<ExplorerShortcut>(this, [this](const ExplorerShortcut& a) { explorer_shortcut(a); });
}

void Workspace::start_cli_integration()
{
    // Created even when no paths are given, because open_settings calls check() on it without a
    // null test. Failures are connected before any job can start.
    m_cli_integration = new cli::CliIntegration(this);
    connect(m_cli_integration, &cli::CliIntegration::job_failed, this,
            [this](const QString& title, const QString& message) { notify_error(title, message); });
    if (!m_options.cli_paths)
        return;
    m_cli_integration->set_paths(m_options.cli_paths);
    // At start-up an outdated command and outdated skill files are brought
    // up to date; this check replaces the plain one set_paths started.
    m_cli_integration->check(/*update_outdated=*/true);
}

void Workspace::bring_to_front()
{
    QWidget* top = window();
    // Only a minimized window needs showNormal(); calling it on others would also undo a maximized
    // state.
    if (top->isMinimized())
        top->showNormal();
    top->show();
    top->raise();
    top->activateWindow();
    // The native window handle is null until the window has been created on the platform, so the
    // request is made only when there is one.
    if (QWindow* handle = top->windowHandle())
        handle->requestActivate();
}

void Workspace::set_recent_hosts_view(QWidget* view)
{
    m_skin->set_recent_hosts_view(view);
}

void Workspace::set_status_bar(QWidget* status_bar)
{
    QLayout* layout = m_status_slot->layout();
    // Empties the slot first, so a second call replaces the bar and a call with null only removes
    // it. The old bar is deleted later, as it may still be handling an event; the layout item is
    // not a QObject and is deleted at once.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget())
            old->deleteLater();
        delete item;
    }
    if (status_bar) {
        status_bar->setParent(m_status_slot);
        layout->addWidget(status_bar);
    }
}

bool Workspace::is_left_dock_open() const
{
    // Asks for the explicit hidden state rather than isVisible(), so the dock counts as open even
    // while the window itself is not shown yet.
    return !m_left_dock->isHidden();
}

void Workspace::set_left_dock_open(bool open)
{
    // Ending the zoom may already give the wanted state. If the dock was open before the zoom,
    // toggling it while zoomed asks for open, this call brings it back, and the comparison below
    // returns.
    end_dock_zoom(); // the dock is asked for: the layout comes back first
    if (open == is_left_dock_open())
        return;
    m_left_dock->setVisible(open);
    if (open) {
        auto sizes = m_dock_splitter->sizes();
        // A dock reopened at less than half its normal width, perhaps dragged shut earlier, gets
        // that width back. Sizes of 100 and 900 become 280 and 720, while a dock of 200 is left as
        // it is. max() keeps the centre from going negative in a narrow window.
        if (sizes.size() == 2 && sizes[0] < kLeftDockWidth / 2)
            m_dock_splitter->setSizes({kLeftDockWidth, std::max(0, sizes[0] + sizes[1] - kLeftDockWidth)});
    }
    refresh_title_bar();
}

// The focused centre tab group, else the shown tab's; none while the focus
// is in the left dock, whose sidebar does not zoom.
TabGroup* Workspace::focused_tab_group() const
{
    // Walks from the focused widget up through its parents. Reaching the left dock answers "none",
    // while reaching the workspace or having no focus falls back to the group of the active tab.
    for (QWidget* widget = QApplication::focusWidget(); widget && widget != this; widget = widget->parentWidget()) {
        if (widget == m_left_dock)
            return nullptr;
        if (auto* group = qobject_cast<TabGroup*>(widget); group && m_center->isAncestorOf(group))
            return group;
    }
    CenterTabPanel* shown = m_active_tab ? tab(*m_active_tab) : nullptr;
    return shown ? m_center->group_of(shown) : nullptr;
}

void Workspace::toggle_dock_zoom(TabGroup* group)
{
    // Any zoom in force ends first, whichever group was passed, so asking for another group while
    // zoomed only restores the layout.
    if (m_dock_zoom) {
        end_dock_zoom();
        return;
    }
    // From the group's control: the click left the keyboard outside the group.
    const bool from_control = group != nullptr;
    if (!group)
        group = focused_tab_group();
    if (!group || group->count() == 0)
        return;
    // Remembers the dock's state before it is hidden on the next line; end_dock_zoom restores
    // exactly that, so a dock that was closed before the zoom stays closed.
    m_dock_zoom = DockZoom{group, is_left_dock_open()};
    m_left_dock->setVisible(false);
    m_center->set_zoomed(group);
    CenterTabPanel* shown = group->current_panel();
    QWidget* target = shown ? shown->focus_target() : nullptr;
    // The keyboard moves only when the zoom came from the group's own control and the focus is
    // elsewhere. With the shortcut the focus stays where the user had it.
    if (target && from_control && !group->isAncestorOf(QApplication::focusWidget()))
        target->setFocus(Qt::OtherFocusReason);
    refresh_title_bar();
}

void Workspace::end_dock_zoom()
{
    if (!m_dock_zoom)
        return;
    // The state is read and then cleared before the centre area changes, so a layout signal
    // arriving meanwhile finds no zoom and on_dock_layout_changed does not enter here again.
    const bool reopen = m_dock_zoom->left_dock_was_open;
    m_dock_zoom.reset();
    if (m_center->zoomed())
        m_center->set_zoomed(nullptr);
    m_left_dock->setVisible(reopen);
    refresh_title_bar();
}

// Opens the dock before setting focus, because a hidden widget cannot take the keyboard.
void Workspace::show_sidebar_mode(SidebarMode mode)
{
    set_left_dock_open(true);
    m_sidebar->set_mode(mode);
    if (QWidget* focus = m_sidebar->focus_target())
        focus->setFocus(Qt::OtherFocusReason);
    refresh_title_bar();
}

void Workspace::set_update_notice(std::optional<UpdateNotice> notice)
{
    m_update_notice = std::move(notice);
    refresh_title_bar();
}

void Workspace::set_running_forwards(std::uint64_t count)
{
    m_running_forwards = count;
    refresh_title_bar();
}

// Builds the whole state afresh from the members and the theme on each call, so callers need not
// say what changed. Whatever feeds the title bar has to call this after a change.
void Workspace::refresh_title_bar()
{
    TitleBarState state;
    // Left unset while the dock is closed, so no mode is marked as shown.
    if (is_left_dock_open())
        state.shown_mode = m_sidebar->mode();
    state.running_forwards = m_running_forwards;
    state.update_notice = m_update_notice;
    state.has_forwards = m_sidebar->has_panel(SidebarMode::Forwards);
    state.has_credentials = m_sidebar->has_panel(SidebarMode::Credentials);
    state.dark = ui::Kit::theme().mode == ui::ThemeMode::Dark;
    m_title_bar->set_state(state);
}

void Workspace::connect_host(host::HostId host)
{
    // An unknown host or a factory that has not been set makes the request a silent no-op. An
    // existing terminal is not reused: each call opens another tab.
    if (!m_hosts.find_host(host) || !m_terminal_factory)
        return;
    // The number is used up even when the factory returns null, so an id is not given out twice
    // within its kind.
    const ui::TabId id = m_next_id[slot(ui::CenterTab::Kind::Terminal)]++;
    if (CenterTabPanel* panel = m_terminal_factory(id, host))
        add_tab(panel);
}

void Workspace::open_explorer(host::HostId host)
{
    if (!m_hosts.find_host(host) || !m_explorer_factory)
        return;
    const ui::TabId id = m_next_id[slot(ui::CenterTab::Kind::Explorer)]++;
    if (CenterTabPanel* panel = m_explorer_factory(id, host))
        add_tab(panel);
}

void Workspace::new_local_terminal()
{
    if (!m_local_factory)
        return;
    const ui::TabId id = m_next_id[slot(ui::CenterTab::Kind::LocalTerminal)]++;
    if (CenterTabPanel* panel = m_local_factory(id))
        add_tab(panel);
}

void Workspace::open_settings()
{
    // An open settings tab is reused.
    if (CenterTabPanel* open = tab(ui::CenterTab::settings())) {
        // Brought forward and focused, also when it already is the shown tab.
        if (TabGroup* group = m_center->group_of(open))
            group->setCurrentWidget(open);
        on_panel_shown(open);
        return;
    }
    if (!m_settings_factory)
        return;
    // The page shows what the integration finds: look again (nothing is installed or updated).
    m_cli_integration->check();
    if (CenterTabPanel* panel = m_settings_factory())
        add_tab(panel);
}

// Takes in a tab made by a factory. It is registered before the centre area gets it, because
// on_panel_shown ignores a panel that m_tabs does not know, and the new tab would get neither the
// focus nor the active state.
void Workspace::add_tab(CenterTabPanel* panel)
{
    const ui::CenterTab identity = panel->identity();
    m_tabs[slot(identity.kind)][map_key(identity)] = panel;
    connect(panel, &CenterTabPanel::link_changed, this, [this, panel] {
        if (panel->host_id())
            record_connection(*panel->host_id());
    });
    connect(panel, &CenterTabPanel::title_changed, this, [this, panel] {
        if (TabGroup* group = m_center->group_of(panel))
            group->refresh_title(panel);
    });
    connect(panel, &CenterTabPanel::toolbar_changed, this, [this, panel] {
        TabGroup* group = m_center->group_of(panel);
        // Only the current tab's toolbar is on display, so a change in a background tab needs no
        // rebuild.
        if (group && group->current_panel() == panel)
            group->rebuild_toolbar();
    });
    // Counts the state the tab already has, since a link change made before the connection above
    // was not heard.
    if (panel->host_id())
        record_connection(*panel->host_id());
    m_center->add_panel(panel);
}

CenterTabPanel* Workspace::tab(ui::CenterTab tab) const
{
    const auto& map = m_tabs[slot(tab.kind)];
    const auto found = map.find(map_key(tab));
    // Null both for an unknown identity and for a tab whose widget has been destroyed, so one null
    // check covers callers.
    return found == map.end() ? nullptr : found->second.data();
}

std::vector<CenterTabPanel*> Workspace::tabs_of_kind(ui::CenterTab::Kind kind) const
{
    std::vector<CenterTabPanel*> out;
    for (const auto& [id, panel] : m_tabs[slot(kind)]) {
        // Entries whose widget is gone are left out, so the pointers returned are not null. They
        // are plain pointers, though: callers that may close tabs collect identities first.
        if (panel)
            out.push_back(panel);
    }
    return out;
}

std::vector<CenterTabPanel*> Workspace::tabs_of_host(ui::CenterTab::Kind kind, host::HostId host) const
{
    std::vector<CenterTabPanel*> out;
    for (CenterTabPanel* panel : tabs_of_kind(kind)) {
        if (panel->host_id() == host)
            out.push_back(panel);
    }
    return out;
}

std::vector<CenterTabPanel*> Workspace::explorer_tabs_of_host(host::HostId host) const
{
    return tabs_of_host(ui::CenterTab::Kind::Explorer, host);
}

std::vector<CenterTabPanel*> Workspace::terminal_tabs_of_host(host::HostId host) const
{
    return tabs_of_host(ui::CenterTab::Kind::Terminal, host);
}

bool Workspace::host_has_open_tabs(host::HostId host) const
{
    return !terminal_tabs_of_host(host).empty() || !explorer_tabs_of_host(host).empty();
}

std::size_t Workspace::host_transfer_batches(host::HostId host) const
{
    const auto tabs = explorer_tabs_of_host(host);
    // Counts tabs, not transfers: a tab with five unfinished transfers adds 1, the same as a tab
    // with one.
    return static_cast<std::size_t>(std::count_if(
        tabs.begin(), tabs.end(), [](CenterTabPanel* panel) { return panel->unfinished_transfers() > 0; }));
}

// Recomputes the host's state from all its terminal and SFTP tabs rather than from the tab that
// changed. Connected wins over connecting: one tab connected and another still connecting gives
// Connected, and with no tab left or none linked the host is Idle.
void Workspace::record_connection(host::HostId host)
{
    if (m_shutting_down)
        return; // tabs ending at quit are no connections to remember
    bool connecting = false;
    bool connected = false;
    for (auto kind : {ui::CenterTab::Kind::Terminal, ui::CenterTab::Kind::Explorer}) {
        for (CenterTabPanel* panel : tabs_of_kind(kind)) {
            if (panel->host_id() != host)
                continue;
            switch (panel->link()) {
            case TabLink::None:
                break;
            case TabLink::Connecting:
                connecting = true;
                break;
            case TabLink::Connected:
                connected = true;
                break;
            }
        }
    }
    const auto state = connected    ? host::HostConnectionState::Connected
                       : connecting ? host::HostConnectionState::Connecting
                                    : host::HostConnectionState::Idle;
    m_hosts.record_recent_connection(host, state);
    // A connection that works makes an earlier failed test of it moot.
    if (state == host::HostConnectionState::Connected)
        ui::remove_notification(this, host::connection_test_notification_id(host));
}

void Workspace::close_tab(ui::CenterTab identity)
{
    CenterTabPanel* panel = tab(identity);
    if (!panel)
        return;
    // The tab decides when to run the callback, and by then the workspace or the tab may be gone.
    // The guard covers the first; passing the identity instead of the panel covers the second,
    // since remove_tab does nothing for an unknown one.
    QPointer<Workspace> self(this);
    panel->request_close([self, identity] {
        if (self)
            self->remove_tab(identity);
    });
}

// Removes the host's tabs directly instead of through request_close, so no tab can put off or
// refuse it. This suits the delete handlers, where the user has already confirmed.
void Workspace::close_host_tabs(host::HostId host)
{
    Q_EMIT host_prompts_drop_requested(host);
    // Identities are collected before anything is removed, because remove_tab changes the maps the
    // tabs are read from.
    std::vector<ui::CenterTab> doomed;
    for (CenterTabPanel* panel : terminal_tabs_of_host(host))
        doomed.push_back(panel->identity());
    for (CenterTabPanel* panel : explorer_tabs_of_host(host))
        doomed.push_back(panel->identity());
    for (const ui::CenterTab& identity : doomed)
        remove_tab(identity);
}

void Workspace::remove_tab(ui::CenterTab identity)
{
    auto& map = m_tabs[slot(identity.kind)];
    const auto found = map.find(map_key(identity));
    if (found == map.end())
        return;
    QPointer<CenterTabPanel> panel = found->second;
    // Unregistered before anything else is told. The lookups made by the signals and calls below
    // then no longer find this tab, and record_connection does not count its link.
    map.erase(found);
    // Read now, because the panel is on its way out when the signal and the state update need the
    // host.
    const std::optional<host::HostId> host = panel ? panel->host_id() : std::nullopt;
    // Listeners first hear that no tab is active; taking the panel out may then show a neighbour,
    // which on_panel_shown makes active.
    if (m_active_tab && *m_active_tab == identity) {
        m_active_tab.reset();
        Q_EMIT active_tab_changed(m_active_tab);
    }
    if (panel) {
        // Cuts the tab's signals to the workspace, so what it says while ending cannot reach the
        // handlers made in add_tab. Deletion is put off because the request may have come from the
        // tab itself.
        panel->disconnect(this);
        m_center->remove_panel(panel);
        panel->hide();
        panel->deleteLater();
    }
    Q_EMIT tab_closed(identity, host);
    if (!host)
        return;
    record_connection(*host);
    // The host stays current while any of its tabs, SFTP ones included, is open.
    if (identity.kind == ui::CenterTab::Kind::Terminal && !host_has_open_tabs(*host) && m_status_host == host &&
        m_hosts.find_host(*host))
        set_status_host(std::nullopt);
}

// Changes the member before telling the store and the listeners, so a slot that asks for the
// current host gets the new one. Setting the same host again is silent.
void Workspace::set_status_host(std::optional<host::HostId> host)
{
    if (m_status_host == host)
        return;
    m_status_host = host;
    m_hosts.set_current_host(host);
    Q_EMIT status_host_changed(host);
}

// Moving the focus can already run on_focus_changed and activate the tab. The activate() call that
// follows is still needed for tabs without a focus target, and does no harm otherwise because it
// signals only a real change.
void Workspace::on_panel_shown(CenterTabPanel* panel)
{
    if (!tab(panel->identity()))
        return;
    if (QWidget* focus = panel->focus_target())
        focus->setFocus(Qt::OtherFocusReason);
    activate(panel);
}

void Workspace::activate(CenterTabPanel* panel)
{
    const ui::CenterTab identity = panel->identity();
    // A host tab marks its host; a local terminal or the settings tab
    // leaves the host of the remote tab shown before it.
    if (is_host_tab(identity) && panel->host_id())
        set_status_host(panel->host_id());
    if (m_active_tab != identity) {
        m_active_tab = identity;
        Q_EMIT active_tab_changed(m_active_tab);
    }
}

// Clicking into a tab of another tab bar makes it the active tab without
// changing any tab bar's current tab: the tab actions then act on what the
// user works in.
void Workspace::on_focus_changed(QWidget* now)
{
    // Finds the tab around the newly focused widget. Focus in the sidebar, a dialog or nowhere
    // finds none, and the active tab stays as it was.
    for (QWidget* widget = now; widget && widget != this; widget = widget->parentWidget()) {
        auto* panel = qobject_cast<CenterTabPanel*>(widget);
        if (!panel)
            continue;
        // A tab that has been unregistered but not yet deleted can still hold the focus; comparing
        // with the registered panel keeps it from becoming active again.
        if (tab(panel->identity()) == panel)
            activate(panel);
        return;
    }
}

void Workspace::on_dock_layout_changed()
{
    // A split, or the zoomed group losing its last tab, ends the zoom.
    if (m_dock_zoom && (m_center->zoomed() != m_dock_zoom->group || m_dock_zoom->group->count() == 0))
        end_dock_zoom();
    const bool empty = !m_center->has_tabs();
    // The old state is read before it is overwritten, because only the step from some tabs to none
    // may move the keyboard. Layout changes while the centre is already empty leave the focus
    // alone.
    const bool was_empty = m_skin->center_empty();
    m_skin->set_center_empty(empty);
    if (!empty || was_empty)
        return;
    QWidget* recent = m_skin->recent_hosts_view();
    if (!recent)
        return;
    // The plain widget from build() is in place until set_recent_hosts_view is called, so the type
    // is tested. An old selection is cleared before the page takes the focus.
    if (auto* page = dynamic_cast<RecentHostsPage*>(recent))
        page->clear_selection();
    recent->setFocus(Qt::OtherFocusReason);
}

void Workspace::on_host_store_event(const host::HostStoreEvent& event)
{
    switch (event.kind) {
    case host::HostStoreEvent::Kind::Error:
        notify_error({}, QString::fromStdString(event.message));
        break;
    case host::HostStoreEvent::Kind::HostConnectionChanged:
        reconnect_host_terminals(event.id);
        break;
    case host::HostStoreEvent::Kind::ForwardChanged:
        break;
    }
}

// The host's terminals follow its saved settings; its SFTP tabs keep the
// session they started with.
void Workspace::reconnect_host_terminals(host::HostId host)
{
    // Held as QPointers because the signals and reconnects below run other code that may delete
    // tabs.
    std::vector<QPointer<CenterTabPanel>> affected;
    for (CenterTabPanel* panel : terminal_tabs_of_host(host))
        affected.emplace_back(panel);
    if (affected.empty())
        return;
    // Questions of the old attempts go before any new attempt can ask.
    for (const auto& panel : affected)
        Q_EMIT tab_prompts_drop_requested(panel->identity());
    // Recorded once up front, so the host shows as connecting before the first tab reports a
    // change; later link changes go through record_connection.
    m_hosts.record_recent_connection(host, host::HostConnectionState::Connecting);
    for (const auto& panel : affected) {
        // A tab deleted by an earlier step of this loop reads as null and is skipped.
        if (panel)
            panel->reconnect();
    }
}

void Workspace::disconnect_terminal(ui::TabId id)
{
    change_terminal_link(id, &CenterTabPanel::disconnect_tab);
}

void Workspace::reconnect_terminal(ui::TabId id)
{
    change_terminal_link(id, &CenterTabPanel::reconnect);
}

// The tab's questions go before `change` (a new attempt may ask its own),
// and the host's connection state follows.
void Workspace::change_terminal_link(ui::TabId id, void (CenterTabPanel::*change)())
{
    const ui::CenterTab identity = ui::CenterTab::terminal(id);
    Q_EMIT tab_prompts_drop_requested(identity);
    CenterTabPanel* panel = tab(identity);
    if (!panel)
        return;
    // Read before the change, so the state can be recorded afterwards without touching the panel
    // again.
    const host::HostId host = *panel->host_id();
    (panel->*change)();
    record_connection(host);
}

// The host is idle at once; the tabs stay open, each showing its ended
// session, and later events of the tabs update the state as usual.
void Workspace::disconnect_host(host::HostId host)
{
    Q_EMIT host_prompts_drop_requested(host);
    m_hosts.record_recent_connection(host, host::HostConnectionState::Idle);
    for (CenterTabPanel* panel : terminal_tabs_of_host(host))
        panel->disconnect_tab();
    for (CenterTabPanel* panel : explorer_tabs_of_host(host))
        panel->disconnect_tab();
}

void Workspace::on_settings_changed()
{
    m_appearance->apply(m_settings.settings());
    refresh_title_bar();
}

void Workspace::set_system_color_scheme(platform::ColorScheme scheme)
{
    // Both steps are needed: the first stores the desktop's scheme, the second works out the
    // appearance again from the unchanged settings.
    m_appearance->set_system_scheme(scheme);
    m_appearance->apply(m_settings.settings());
}

// Closes tabs of the group that holds the anchor tab only. The selection works on positions in
// that group, and they are turned into identities before the first close, since each close can
// shift the positions after it.
void Workspace::close_tabs(const CloseTabs& request)
{
    CenterTabPanel* anchor = tab(request.tab);
    TabGroup* group = anchor ? m_center->group_of(anchor) : nullptr;
    if (!group)
        return;
    const auto place = group->place_of(anchor);
    const std::vector<CenterTabPanel*> panels = group->panels();
    std::vector<ui::CenterTab> doomed;
    for (std::size_t position : shared::close_tabs_selection(request.scope, place->count, place->position)) {
        if (position < panels.size())
            doomed.push_back(panels[position]->identity());
    }
    // Goes through close_tab, so each tab may still ask before it closes, and those that have not
    // answered stay open.
    for (const ui::CenterTab& identity : doomed)
        close_tab(identity);
}

void Workspace::rename_tab(ui::CenterTab identity)
{
    CenterTabPanel* panel = tab(identity);
    if (!panel || !panel->is_renameable())
        return;
    QString default_title = panel->default_title();
    if (identity.kind == ui::CenterTab::Kind::Terminal) {
        const host::HostRecord* host = panel->host_id() ? m_hosts.find_host(*panel->host_id()) : nullptr;
        // A terminal's default is the host's name as saved now, so a renamed host is offered under
        // its new name. When the host is no longer saved, a generic word takes its place.
        default_title = host ? QString::fromStdString(host->name) : Quorvex::tr("终端");
    }
    // The field starts with the custom name if there is one, else with the default.
    const QString current = panel->custom_title().value_or(default_title);
    QPointer<CenterTabPanel> target(panel);
    ui::Dialog* dialog =
        shared::open_rename_tab_dialog(this, default_title, current, [target](std::optional<QString> title) {
            // The dialog can stay open longer than the tab; the answer is then dropped.
            if (target)
                target->set_custom_title(std::move(title));
        });
    // An emptied field shows what the tab will be called.
    if (auto* input = dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("tab-name")) : nullptr)
        input->setPlaceholderText(default_title);
}

void Workspace::copy_host_text(host::HostId host_id, bool public_id)
{
    const host::HostRecord* host = m_hosts.find_host(host_id);
    if (!host)
        return;
    const QString text = QString::fromStdString(public_id ? host->public_id : host->address);
    QGuiApplication::clipboard()->setText(text);
    const QString message =
        public_id ? Quorvex::tr("已复制 ID %1").arg(text) : Quorvex::tr("已复制 %1").arg(text);
    ui::notify(this, ui::Notification::success(message));
}

void Workspace::toggle_theme()
{
    // Starts from the theme on screen, not from the saved choice, so the switch is always visible.
    // Nothing is repainted here: on_settings_changed applies the new value when the store reports
    // it.
    const bool dark = ui::Kit::theme().mode == ui::ThemeMode::Dark;
    auto saved = m_settings.change([dark](settings::AppSettings& s) {
        s.appearance = dark ? settings::Appearance::Light : settings::Appearance::Dark;
    });
    if (!saved)
        notify_error({}, QString::fromStdString(settings::save_failed_text(saved.error())));
}

void Workspace::set_file_size_format(ui::FileSizeFormat format)
{
    // The appearance state publishes the stored value to every size column.
    auto saved = m_settings.change(
        [format](settings::AppSettings& s) { s.file_size_format = static_cast<settings::FileSizeFormat>(format); });
    if (!saved)
        notify_error({}, QString::fromStdString(settings::save_failed_text(saved.error())));
}

void Workspace::zoom(int step)
{
    ui::ThemeManager& themes = ui::Kit::init().themes();
    // A step of 0 means reset, not "no change". The clamp also brings a size from outside the
    // range back into it: 24 zoomed in gives 20. The size goes to the theme manager only and is
    // not written to the settings.
    const qreal size = step == 0 ? kZoomReset : std::clamp(themes.font_size() + step * kZoomStep, kZoomMin, kZoomMax);
    themes.set_font_size(size);
}

void Workspace::explorer_shortcut(const ExplorerShortcut& shortcut)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return;
    // The shortcut names no tab, so the SFTP tab that contains the focused widget is meant. With
    // the focus anywhere else the shortcut does nothing, even if an SFTP tab is the active one.
    for (CenterTabPanel* panel : tabs_of_kind(ui::CenterTab::Kind::Explorer)) {
        if (panel == focus || panel->isAncestorOf(focus)) {
            dispatch_explorer_action(ExplorerAction(panel->identity().id, shortcut.command));
            return;
        }
    }
}

void Workspace::dispatch_explorer_action(const ExplorerAction& action)
{
    CenterTabPanel* panel = tab(ui::CenterTab::explorer(action.explorer_id));
    if (!panel)
        return; // closed meanwhile
    // The check value ties an action to the second id the tab had when the action was made. An
    // action without one skips this test.
    if (action.panel_check && panel->second_id() != action.panel_check)
        return; // made for an earlier state of the tab
    // Removes the tab at once instead of through close_tab, so it is not asked again whether it
    // may close.
    if (std::holds_alternative<explorer::command::StopAndClose>(action.command)) {
        remove_tab(panel->identity());
        return;
    }
    // Open questions of the transfer are dropped before the command runs, so no prompt is left
    // waiting for a transfer that is being cancelled. 0 stands in when the tab has no second id.
    if (std::holds_alternative<explorer::command::CancelTransfer>(action.command))
        Q_EMIT explorer_prompts_drop_requested(action.explorer_id, panel->second_id().value_or(0));
    panel->run_explorer_command(action.command);
}

// Callers without a heading pass an empty title, and the message then stands alone.
void Workspace::notify_error(const QString& title, const QString& text)
{
    ui::Notification notification = ui::Notification::error(text);
    notification.title = title;
    ui::notify(this, notification);
}

} // namespace quorvex::workspace
