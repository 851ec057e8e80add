/*
 * Installs the terminal tabs of a workspace, remote and local, and carries the questions an SSH
 * connection asks to a dialog and the answers back. A question enters the prompt queue under its
 * requester: a terminal tab, an SFTP tab or one run of a forward. The queue calls TerminalTabs
 * through PromptHooks to show a card, and the answer returns through deliver_prompt_answer(). The
 * TerminalTabs object is a child of the workspace and is found again by name, so
 * install_terminal_tabs() has to run before the functions that look it up.
 */
#include "workspace/terminal_tabs.h"

#include "core/text.h"
#include "forward/forward_rules.h"
#include "forward/manager.h"
#include "shared/closable_tab.h"
#include "shared/tab_menus.h"
#include "ssh/transport.h"
#include "terminal/font.h"
#include "terminal/local_pty.h"
#include "terminal/local_terminal_panel.h"
#include "terminal/terminal_panel.h"
#include "terminal/terminal_view.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"
#include "workspace/appearance.h"
#include "workspace/auth_prompt.h"
#include "workspace/center_tab.h"
#include "workspace/prompt_queue.h"
#include "workspace/workspace_view.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvex::workspace {
namespace {

class TerminalTabs;

void fill_with(QWidget* owner, QWidget* content)
{
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content);
}

// Exited, Failed and Closing all fall to None, so a tab whose connection is closing no longer
// counts as linked.
TabLink link_of(const terminal::TransportStatus& status)
{
    switch (status.kind) {
    case terminal::TransportStatus::Kind::Starting:
        return TabLink::Connecting;
    case terminal::TransportStatus::Kind::Connected:
        return TabLink::Connected;
    default:
        return TabLink::None;
    }
}

// The connection-question side of the terminal tabs and forwards: owns the
// prompt queue and answers its hooks from the workspace's terminal-tab map
// and from the forward manager (by the run serial of each question).
class TerminalTabs final : public QObject, public PromptHooks
{
public:
    TerminalTabs(Workspace& workspace, host::HostStore& store, ssh::SshEnvironment environment,
                 forward::ForwardManager* forwards)
        : QObject(&workspace), m_workspace(workspace), m_store(store), m_environment(std::move(environment)),
          m_forwards(forwards), m_queue(new PromptQueue(*this, this))
    {
        setObjectName(QString::fromLatin1(kObjectName));
    }

    static constexpr const char* kObjectName = "workspace-terminal-tabs";
    void set_sftp_delivery(SftpPromptDelivery delivery) { m_sftp_delivery = std::move(delivery); }

    PromptQueue& queue() { return *m_queue; }
    Workspace& workspace() { return m_workspace; }
    host::HostStore& store() { return m_store; }

    // Reads the profile from the store on each call, so a reconnect uses settings edited since the
    // tab was opened. Null means the store has no profile for the host.
    std::shared_ptr<const terminal::TerminalTarget> target_for(host::HostId host) const
    {
        const std::optional<host::ConnectionProfile> profile = m_store.connection_profile(host);
        if (!profile)
            return nullptr;
        return ssh::terminal_target(m_environment, *profile);
    }

    // Tells whether the asker of a question is still there. A forward or SFTP question must also
    // match the generation: one raised by run 3 is dead once the forward runs as 4, and an empty
    // serial equals no generation. A terminal tab is checked by id alone, which stays the same
    // across a reconnect, so reconnect() has to drop the old questions itself.
    bool requester_exists(const PromptRequester& requester) const override
    {
        if (const auto* forward = std::get_if<PortForward>(&requester))
            return m_forwards && m_forwards->running_serial(forward->forward_id) == forward->generation;
        if (const auto* side = std::get_if<SftpSide>(&requester)) {
            const CenterTabPanel* explorer = m_workspace.tab(ui::CenterTab::explorer(side->explorer_id));
            return explorer && explorer->second_id() == side->generation;
        }
        const auto* tab = std::get_if<TerminalTab>(&requester);
        return tab && m_workspace.tab(ui::CenterTab::terminal(tab->tab_id)) != nullptr;
    }
    void deliver_prompt_answer(const PromptRequester& requester, std::uint64_t prompt_id,
                               ssh::PromptAnswer answer) override;
    // Covers three sources: the card opened here, another dialog in the workspace, and a modal
    // window of the application. With one left out, a question could open on top of it.
    bool is_dialog_open() const override
    {
        return m_dialog || ui::has_open_dialog(&m_workspace) || QApplication::activeModalWidget() != nullptr;
    }
    void open_prompt_dialog(const AuthenticationPrompt& prompt) override
    {
        const PromptRequester requester = prompt.requester;
        const std::uint64_t prompt_id = prompt.request.id;
        const auto* typed = std::get_if<ssh::Prompts>(&prompt.request.question);
        PromptNotes notes;
        notes.target = target_text(prompt.host_id);
        // The connection asks the very same question again only after the
        // server refused the answer to it.
        notes.after_refusal = typed && m_last_answered && m_last_answered->requester == requester &&
                              m_last_answered->question == *typed;
        // Cleared once compared, so a remembered answer can mark only the next card as a repeat.
        // If A is answered and then B, a second A is compared with B and reads as a fresh
        // question.
        m_last_answered.reset();
        std::optional<ssh::Prompts> asked = typed ? std::optional<ssh::Prompts>(*typed) : std::nullopt;
        QPointer<TerminalTabs> self(this);
        // Set before the card opens: without a dialog layer it answers at once.
        m_dialog_prompt = prompt_id;
        m_dialog = open_prompt_card(
            &m_workspace, prompt.request.question, context_line(requester),
            [self, requester, prompt_id, asked](ssh::PromptAnswer answer) {
                if (!self)
                    return;
                if (self->m_dialog_prompt == prompt_id)
                    self->m_dialog = nullptr; // a card closed late must not forget a newer one
                // Only real responses are remembered; a cancel is not an answer the server could
                // refuse. This comes before the answer goes to the queue, so the record is in
                // place for whatever question follows.
                if (asked && std::holds_alternative<ssh::Responses>(answer))
                    self->m_last_answered = AnsweredQuestion{requester, *asked};
                self->m_queue->answer_connection_prompt(requester, prompt_id, std::move(answer));
            },
            notes);
    }
    // The connection attempt of that tab is over: its next question is a fresh one.
    void forget_answers_of(const PromptRequester& requester)
    {
        if (m_last_answered && m_last_answered->requester == requester)
            m_last_answered.reset();
    }
    void close_prompt_dialog(std::uint64_t prompt_id) override
    {
        if (!m_dialog || m_dialog_prompt != prompt_id)
            return;
        QPointer<ui::Dialog> dialog = m_dialog;
        // The local copy keeps hold of the card for the close, while m_dialog is already empty if
        // closing calls back into this object.
        m_dialog = nullptr;
        // By identity: a card opened above it stays. Its Cancel, given when
        // the card goes, no longer matches the active prompt and is wiped.
        if (ui::DialogLayer* layer = ui::dialog_layer(&m_workspace))
            layer->close(dialog);
    }
    void prompt_cancelled(const PromptRequester& requester) override;
    void record_connection(std::int64_t host_id) override { m_workspace.record_connection(host_id); }

private:
    // The last question answered with typed responses, kept to recognise the same question when
    // the same requester asks it again.
    struct AnsweredQuestion {
        PromptRequester requester;
        ssh::Prompts question;
    };

    // A forward's questions say which forward asks, through which host.
    std::optional<std::string> context_line(const PromptRequester& requester) const
    {
        // Each lookup depends on the one before it, so the single null check at the end covers
        // another kind of requester, a deleted forward and a deleted host.
        const auto* forward = std::get_if<PortForward>(&requester);
        const host::ForwardRecord* record = forward ? m_store.find_forward(forward->forward_id) : nullptr;
        const host::HostRecord* host = record ? m_store.find_host(record->host_id) : nullptr;
        if (!host)
            return std::nullopt;
        return forward_context_line(forward::forward_display_name(*record), host->name);
    }

    // The name comes from the host record, but user, address and port come from the connection
    // profile, which is also what target_for() connects with. If either is missing the text is
    // empty.
    std::string target_text(std::int64_t host_id) const
    {
        const host::HostRecord* host = m_store.find_host(host_id);
        const std::optional<host::ConnectionProfile> profile = m_store.connection_profile(host_id);
        if (!host || !profile)
            return {};
        return prompt_target_text(host->name, profile->user, profile->address, profile->port);
    }

    Workspace& m_workspace;
    host::HostStore& m_store;
    ssh::SshEnvironment m_environment;
    // Empties itself when the manager is destroyed, so each use tests it first. It is also null
    // when no manager was passed in.
    QPointer<forward::ForwardManager> m_forwards;
    PromptQueue* m_queue;
    SftpPromptDelivery m_sftp_delivery;
    QPointer<ui::Dialog> m_dialog;
    std::uint64_t m_dialog_prompt = 0;
    std::optional<AnsweredQuestion> m_last_answered;
};

// A centre tab for one remote host. It passes the panel's questions on to the shared queue and
// reduces the panel's frequent connection changes to the title and link signals that matter
// outside.
class RemoteTerminalTab final : public CenterTabPanel
{
    Q_OBJECT

public:
    RemoteTerminalTab(ui::TabId id, host::HostId host, TerminalTabs& tabs)
        : CenterTabPanel(ui::CenterTab::terminal(id), host), m_tabs(tabs)
    {
        // host_name() reads m_tabs and the host id, which the initialiser list has already set.
        // The target is null if the host has no profile.
        m_panel = new terminal::TerminalPanel(id, host, host_name(), tabs.target_for(host), this);
        fill_with(this, m_panel);
        follow_host(tabs.store());
        m_link = link_of(m_panel->connection_state());
        m_panel->set_prompt_handler(
            [&tabs](const ssh::PromptRequest& request, std::uint64_t tab_id, std::int64_t host_id) {
                tabs.queue().watch_authentication_prompts(TerminalTab{tab_id}, host_id, request);
            });
        connect(m_panel, &terminal::TerminalPanel::connection_changed, this, [this] {
            const TabLink link = link_of(m_panel->connection_state());
            const auto& latency = m_panel->view()->engine().latency();
            if (link == m_link && latency == m_latency)
                return; // most changes are new output: the title stays as it is
            m_latency = latency;
            // A move from Connecting to Connected sends link_changed and then title_changed; a new
            // latency alone sends only title_changed.
            if (link != m_link) {
                m_link = link;
                // Once an attempt has ended, either way, its answered question must not make the
                // next attempt's first card look like a refusal.
                if (link != TabLink::Connecting)
                    m_tabs.forget_answers_of(TerminalTab{identity().id});
                Q_EMIT link_changed();
            }
            Q_EMIT title_changed(); // the latency label is part of the title
        });
        connect(m_panel, &terminal::TerminalPanel::os_detected, this, [this](std::int64_t host_id, std::uint8_t kind) {
            // kind arrives as a bare number. The bound keeps values past the last accepted one
            // from being cast to OsKind and stored with the host; the title is refreshed either
            // way.
            if (kind <= static_cast<std::uint8_t>(host::OsKind::Netbsd))
                m_tabs.store().set_host_os(host_id, static_cast<host::OsKind>(kind));
            Q_EMIT title_changed();
        });
    }
    // Runs while the panel still exists: as a child widget it is deleted later, in the base
    // class's destructor.
    ~RemoteTerminalTab() override { m_panel->on_removed(); }

    terminal::TerminalPanel& panel() { return *m_panel; }

    QString panel_name() const override { return terminal::TerminalPanel::panel_name(); }
    TabLink link() const override { return link_of(m_panel->connection_state()); }
    QWidget* build_title() override
    {
        return build_host_title(m_tabs.store(), "terminal", default_title(),
                                std::make_unique<CloseTerminal>(identity().id));
    }
    void update_title(QWidget* title) override { update_host_title(title, m_tabs.store(), default_title()); }
    QWidget* build_title_suffix() override { return m_panel->build_title_suffix(nullptr); }
    void fill_menu(QMenu& menu) override
    {
        const host::HostRecord* host = m_tabs.store().find_host(*host_id());
        shared::terminal_tab_menu(menu, {identity().id, *host_id(), shared::host_address_is_ip(host), place()}, this);
    }
    std::vector<QWidget*> build_toolbar(QWidget* parent) override { return m_panel->build_toolbar(parent); }
    QWidget* focus_target() override { return m_panel->focus_target(); }
    bool is_renameable() const override { return true; }
    QString default_title() const override { return host_name(); }

    terminal::TerminalView& view() { return *m_panel->view(); }

    void reconnect() override
    {
        // The tab id does not change on a reconnect, so questions of the old attempt would still
        // count as valid. They go before the new attempt can ask its own.
        m_tabs.queue().drop_pending_prompts(TerminalTab{identity().id});
        // The host's latest settings; a deleted host changes nothing.
        auto target = m_tabs.target_for(*host_id());
        if (!target)
            return;
        m_panel->reconnect(std::move(target));
        view().focus_handle()->setFocus(Qt::OtherFocusReason);
    }
    void disconnect_tab() override
    {
        m_tabs.queue().drop_pending_prompts(TerminalTab{identity().id});
        m_panel->disconnect_tab(); // the tab and its screen stay, with the notice
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        CenterTabPanel::showEvent(event);
        m_panel->on_activate(true);
    }

private:
    QString host_name() const
    {
        const host::HostRecord* host = m_tabs.store().find_host(*host_id());
        // A deleted host leaves its open tab with a general name. The record is read on each call,
        // so a renamed host shows its new name at the next title update.
        return host ? QString::fromStdString(host->name) : Quorvex::tr("终端");
    }

    TerminalTabs& m_tabs;
    terminal::TerminalPanel* m_panel = nullptr;
    TabLink m_link = TabLink::Connecting;
    std::optional<terminal::LatencyMeasurement> m_latency;
};

// A centre tab for a shell on this machine. It has no host and puts no questions in the queue, so
// it needs neither the store nor TerminalTabs.
class LocalTerminalTab final : public CenterTabPanel
{
    Q_OBJECT

public:
    LocalTerminalTab(ui::TabId id, std::shared_ptr<const terminal::TerminalTarget> shells)
        : CenterTabPanel(ui::CenterTab::local_terminal(id), std::nullopt)
    {
        m_panel = new terminal::LocalTerminalPanel(id, std::move(shells), this);
        fill_with(this, m_panel);
        // Set before the connection, because the handler compares with it. A change that leaves
        // the title text as it was then sends no title_changed.
        m_title = m_panel->tab_title_text();
        connect(m_panel, &terminal::LocalTerminalPanel::changed, this, [this] {
            if (m_panel->tab_title_text() == m_title)
                return;
            m_title = m_panel->tab_title_text();
            Q_EMIT title_changed();
        });
    }
    ~LocalTerminalTab() override { m_panel->on_removed(); }

    terminal::LocalTerminalPanel& panel() { return *m_panel; }
    terminal::TerminalView& view() { return *m_panel->view(); }

    QString panel_name() const override { return terminal::LocalTerminalPanel::panel_name(); }
    // A running shell counts as connected (what a restart would end).
    TabLink link() const override { return link_of(m_panel->view()->engine().status()); }
    QWidget* build_title() override
    {
        const ui::TabId id = identity().id;
        auto* icon = new QLabel;
        icon->setObjectName(paired_id("local-terminal-tab-icon", id));
        ui::set_themed_pixmap(icon, "icons/terminal.svg", ui::IconTone::Foreground, 14);
        auto* title = new shared::ClosableTabTitle(paired_id("local-terminal-tab", id), m_title, icon);
        title->with_close({paired_id("close-local-terminal", id), std::make_unique<CloseLocalTerminal>(id)});
        title->with_menu([this](QMenu& menu) { fill_menu(menu); });
        return title;
    }
    void update_title(QWidget* title) override
    {
        if (auto* closable = qobject_cast<shared::ClosableTabTitle*>(title))
            closable->set_title(m_title);
    }
    void fill_menu(QMenu& menu) override { shared::local_terminal_tab_menu(menu, identity().id, place(), this); }
    std::vector<QWidget*> build_toolbar(QWidget* parent) override { return m_panel->build_toolbar(parent); }
    QWidget* focus_target() override { return m_panel->focus_target(); }
    QString default_title() const override { return m_panel->title(); }
    bool runs_program() const override { return m_panel->runs_program(); }
    QString tab_text() const override { return m_title; }

protected:
    void showEvent(QShowEvent* event) override
    {
        CenterTabPanel::showEvent(event);
        m_panel->on_activate(true);
    }

private:
    terminal::LocalTerminalPanel* m_panel = nullptr;
    QString m_title;
};

RemoteTerminalTab* remote_tab(Workspace& workspace, std::uint64_t tab_id)
{
    return qobject_cast<RemoteTerminalTab*>(workspace.tab(ui::CenterTab::terminal(tab_id)));
}

// Defined down here because it needs the complete RemoteTerminalTab. The requester's kind picks
// the way back: the forward manager, the SFTP callback or the tab's own view. If that receiver is
// gone or was never set, the answer goes no further.
void TerminalTabs::deliver_prompt_answer(const PromptRequester& requester, std::uint64_t prompt_id,
                                         ssh::PromptAnswer answer)
{
    if (const auto* forward = std::get_if<PortForward>(&requester)) {
        if (m_forwards)
            m_forwards->answer_prompt(forward->forward_id, forward->generation, prompt_id, std::move(answer));
        return;
    }
    if (const auto* side = std::get_if<SftpSide>(&requester)) {
        if (m_sftp_delivery)
            m_sftp_delivery(*side, prompt_id, std::move(answer));
        return;
    }
    const auto* tab = std::get_if<TerminalTab>(&requester);
    if (RemoteTerminalTab* open = tab ? remote_tab(m_workspace, tab->tab_id) : nullptr)
        open->panel().view()->answer_prompt(std::move(answer), prompt_id);
}

// A cancel ends more than the question: the whole forward is stopped, or the terminal tab's panel
// is stopped with a message that says why.
void TerminalTabs::prompt_cancelled(const PromptRequester& requester)
{
    if (const auto* forward = std::get_if<PortForward>(&requester)) {
        if (m_forwards)
            m_forwards->stop(forward->forward_id);  // the user dismissed its question
        return;
    }
    const auto* tab = std::get_if<TerminalTab>(&requester);
    if (RemoteTerminalTab* open = tab ? remote_tab(m_workspace, tab->tab_id) : nullptr)
        open->panel().stop_with_message(ModelText::tr("连接已取消"));
}

// The terminal of the shown centre tab; none while an SFTP or the settings
// tab is shown, or no tab at all.
terminal::TerminalView* active_terminal_view(Workspace& workspace)
{
    const std::optional<ui::CenterTab> active = workspace.active_tab();
    if (!active)
        return nullptr;
    CenterTabPanel* panel = workspace.tab(*active);
    if (auto* remote = qobject_cast<RemoteTerminalTab*>(panel))
        return &remote->view();
    if (auto* local = qobject_cast<LocalTerminalTab*>(panel))
        return &local->view();
    return nullptr;
}

// Terminal actions that bubble past the terminal views (sent from outside
// any terminal) act on the terminal of the shown tab.
template <typename A, typename F> void on_active_terminal(Workspace& workspace, F operation)
{
    // The view is looked up when the action arrives, not at installation, so the action follows
    // tab switches. With no terminal in front it does nothing. A cannot be deduced and has to be
    // named by the caller, while F is copied into the handler.
    ui::on_action<A>(&workspace, [&workspace, operation](const A&) {
        if (terminal::TerminalView* view = active_terminal_view(workspace))
            operation(*view);
    });
}

void install_terminal_actions(Workspace& workspace)
{
    on_active_terminal<CopyTerminal>(workspace, [](terminal::TerminalView& v) { v.copy_to_clipboard(); });
    on_active_terminal<PasteTerminal>(workspace, [](terminal::TerminalView& v) { v.paste_clipboard(); });
    on_active_terminal<ClearTerminal>(workspace, [](terminal::TerminalView& v) { v.clear(); });
    on_active_terminal<FindInTerminal>(workspace, [](terminal::TerminalView& v) { v.open_find_bar(); });
    on_active_terminal<FindNextInTerminal>(workspace, [](terminal::TerminalView& v) { v.find_next_or_previous(true); });
    on_active_terminal<FindPreviousInTerminal>(workspace,
                                               [](terminal::TerminalView& v) { v.find_next_or_previous(false); });
    on_active_terminal<DismissTerminalFind>(workspace, [](terminal::TerminalView& v) { v.dismiss_find(); });
}

// Terminals read the font record when they paint and re-measure their grid
// there, so a changed font needs only a redraw of every open terminal.
void follow_terminal_font(Workspace& workspace)
{
    AppearanceState& appearance = workspace.appearance();
    // Applies a stored font at the start, since the signal below reports only later changes. With
    // none stored, the terminals' settings are left as they are.
    if (const auto& font = appearance.terminal_font())
        terminal::set_terminal_font_settings(*font);
    QObject::connect(&appearance, &AppearanceState::terminal_font_changed, &workspace,
                     [&workspace](const settings::TerminalFontSettings& font) {
                         terminal::set_terminal_font_settings(font);
                         for (auto* view : workspace.findChildren<terminal::TerminalView*>())
                             view->update();
                     });
}

// A forward's questions join the queue under its run serial; once a run is
// no longer the forward's active one, its questions leave the queue.
void follow_forward_prompts(TerminalTabs& tabs, forward::ForwardManager& forwards)
{
    // If forward 7 goes from run 3 to run 4, the call passes 4 and the questions of run 3 are
    // dropped. A forward that no longer runs passes an empty serial, which keeps none.
    QObject::connect(&forwards, &forward::ForwardManager::forward_changed, &tabs, [&tabs, &forwards](qint64 id) {
        tabs.queue().drop_forward_prompts(id, forwards.running_serial(id));
    });
    // Here the questions are to go whatever the run, hence the empty serial even if the forward is
    // running.
    QObject::connect(&tabs.workspace(), &Workspace::forward_prompts_drop_requested, &tabs,
                     [&tabs](qint64 id) { tabs.queue().drop_forward_prompts(id, std::nullopt); });
    QObject::connect(&forwards, &forward::ForwardManager::prompt_raised, &tabs,
                     [&tabs](const forward::ForwardPrompt& prompt) {
                         // The serial stored here becomes the generation that requester_exists()
                         // compares and that the answer carries back to the manager.
                         tabs.queue().watch_authentication_prompts(PortForward{prompt.forward_id, prompt.serial},
                                                                   prompt.host_id,
                                                                   ssh::PromptRequest{prompt.question, prompt.token});
                     });
}

// TerminalTabs has no Q_OBJECT macro, so findChild() cannot search for the type itself. It looks
// for the object name among the direct children, and dynamic_cast confirms the class.
TerminalTabs* terminal_tabs_of(Workspace& workspace)
{
    return dynamic_cast<TerminalTabs*>(
        workspace.findChild<QObject*>(QString::fromLatin1(TerminalTabs::kObjectName), Qt::FindDirectChildrenOnly));
}

} // namespace

PromptQueue* workspace_prompt_queue(Workspace& workspace)
{
    TerminalTabs* tabs = terminal_tabs_of(workspace);
    return tabs ? &tabs->queue() : nullptr;
}

void set_sftp_prompt_delivery(Workspace& workspace, SftpPromptDelivery delivery)
{
    // Without an installed TerminalTabs the delivery is discarded without notice. A later call
    // replaces the earlier delivery.
    if (TerminalTabs* tabs = terminal_tabs_of(workspace))
        tabs->set_sftp_delivery(std::move(delivery));
}

void install_terminal_tabs(Workspace& workspace, host::HostStore& store, ssh::SshEnvironment environment,
                           forward::ForwardManager* forwards)
{
    // Owned by the workspace through the QObject parent, which is why the lambdas below can hold
    // the raw pointer. Install once per workspace: a second call would add another object under
    // the same name.
    auto* tabs = new TerminalTabs(workspace, store, std::move(environment), forwards);
    if (forwards)
        follow_forward_prompts(*tabs, *forwards);
    workspace.set_terminal_factory(
        [tabs](ui::TabId id, host::HostId host) -> CenterTabPanel* { return new RemoteTerminalTab(id, host, *tabs); });
    // One target serves every local tab. The factory's lambda shares ownership, so it lives as
    // long as the factory or a tab holds it.
    auto shells = std::make_shared<const terminal::LocalTerminalTarget>();
    workspace.set_local_terminal_factory(
        [shells](ui::TabId id) -> CenterTabPanel* { return new LocalTerminalTab(id, shells); });
    QObject::connect(&workspace, &Workspace::tab_closed, tabs, [tabs](ui::CenterTab tab, std::optional<qint64>) {
        if (tab.kind == ui::CenterTab::Kind::Terminal)
            tabs->queue().drop_pending_prompts(TerminalTab{tab.id});
    });
    QObject::connect(&workspace, &Workspace::tab_prompts_drop_requested, tabs, [tabs](ui::CenterTab tab) {
        if (tab.kind == ui::CenterTab::Kind::Terminal)
            tabs->queue().drop_pending_prompts(TerminalTab{tab.id});
    });
    QObject::connect(&workspace, &Workspace::host_prompts_drop_requested, tabs,
                     [tabs](qint64 host) { tabs->queue().drop_host_prompts(host); });
    follow_terminal_font(workspace);
    install_terminal_actions(workspace);
    // The action carries the tab id, so it restarts the named tab even if another is shown, unlike
    // the terminal actions installed above, which go to the shown tab. Nothing happens if the
    // named tab is closed.
    ui::on_action<RestartLocalTerminal>(&workspace, [&workspace](const RestartLocalTerminal& action) {
        if (auto* tab = qobject_cast<LocalTerminalTab*>(
                workspace.tab(ui::CenterTab::local_terminal(action.local_terminal_id)))) {
            tab->panel().restart();
            tab->view().focus_handle()->setFocus(Qt::OtherFocusReason);
        }
    });
}

} // namespace quorvex::workspace

#include "terminal_tabs.moc"
