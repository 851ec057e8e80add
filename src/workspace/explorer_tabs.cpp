/*
 * Turns a host id into an SFTP tab and guards the closing of tabs and windows that still have work
 * in progress. A factory given to the workspace builds a session and the panel that shows it, then
 * ties the session's connection questions to the shared prompt queue; answers come back through a
 * delivery callback that looks the tab up by id. Questions are keyed by explorer id and attempt
 * number, so those of an earlier attempt can be told apart and dropped. Window closing goes
 * through an event filter that refuses the close, asks, and closes again once the user agrees.
 */
#include "workspace/explorer_tabs.h"

#include "explorer/file_pane.h"
#include "explorer/local_reader.h"
#include "explorer/queue_view.h"
#include "shared/latency_label.h"
#include "shared/tab_menus.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"
#include "workspace/appearance.h"
#include "workspace/center_tab.h"
#include "workspace/prompt_queue.h"
#include "workspace/quit_question.h"
#include "workspace/terminal_tabs.h"
#include "workspace/workspace_view.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvex::workspace {

QString sftp_tab_title(const host::HostRecord* host)
{
    const QString name = host ? QString::fromStdString(host->name) : QStringLiteral("SFTP");
    return name + QStringLiteral(" · SFTP");
}

// The four strings are, in order, the question, the explanation, the label that stops and closes,
// and the label that lets the transfer go on. Any direction other than Download gets the upload
// wording.
EndingQuestion explorer_close_question(explorer::TransferDirection direction)
{
    // Whole sentences per direction, so that each language words them its own way.
    if (direction == explorer::TransferDirection::Download)
        return {Quorvex::tr("停止下载并关闭？"), Quorvex::tr("下载进度会保留，下次选择相同来源和目标目录时可以继续下载。"),
                Quorvex::tr("停止下载并关闭"), Quorvex::tr("继续下载")};
    return {Quorvex::tr("停止上传并关闭？"), Quorvex::tr("上传进度会保留，下次选择相同来源和目标目录时可以继续上传。"),
            Quorvex::tr("停止上传并关闭"), Quorvex::tr("继续上传")};
}

namespace {

// The stop-and-close question (the tab's and the window's): `on_confirm`
// runs when the user chooses to stop.
QPointer<ui::Dialog> ask_close_question(QWidget* anywhere, const QString& id, explorer::TransferDirection direction,
                                        std::function<void()> on_confirm)
{
    return ask_ending_question(anywhere, id, explorer_close_question(direction), std::move(on_confirm));
}

// Reduces the session's states to what a tab can show. The default branch covers every state
// besides the two named, so a state added to the enum later shows as None until it gets a case
// here.
TabLink link_of(explorer::ConnectionState state)
{
    switch (state) {
    case explorer::ConnectionState::Connecting:
        return TabLink::Connecting;
    case explorer::ConnectionState::Connected:
        return TabLink::Connected;
    default:
        return TabLink::None;
    }
}

// One SFTP tab: it owns the session through a unique_ptr, while the panel is a child widget that
// holds a reference to that session. That reference decides the order of construction and
// destruction below. Actions reach the tab by its explorer id, not by pointer.
class ExplorerTab final : public CenterTabPanel
{
    Q_OBJECT

public:
    ExplorerTab(ui::TabId id, host::HostId host, host::HostStore& store, explorer::ExplorerSessionSetup session,
                explorer::ExplorerPanelSetup view)
        : CenterTabPanel(ui::CenterTab::explorer(id), host), m_store(store),
          m_session(std::make_unique<explorer::ExplorerSession>(std::move(session)))
    {
        // The panel receives the session before start() runs, so it already exists when the first
        // state change can happen.
        m_panel = new explorer::ExplorerPanel(*m_session, std::move(view), store, this);
        m_session->start();
        follow_host(store);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(m_panel);
        // Taken after start(), because the handlers below are connected only now: a state change
        // made inside start() would not reach them, and this snapshot already includes it.
        m_link = link_of(m_session->connection_state());
        connect(m_session.get(), &explorer::ExplorerSession::connection_changed, this, [this] {
            const TabLink link = link_of(m_session->connection_state());
            // Several session states share one TabLink, so link_changed goes out only when the
            // reduced value differs. A move between two states that both map to None still
            // refreshes the title and the buttons.
            if (link != m_link) {
                m_link = link;
                Q_EMIT link_changed();
            }
            Q_EMIT title_changed(); // the latency label shows only while connected
            refresh_reconnect_buttons();
        });
        connect(m_session.get(), &explorer::ExplorerSession::latency_changed, this, &CenterTabPanel::title_changed);
        // Reconnecting is also re-evaluated when transfers change, so that a toolbar already on
        // screen does not keep an outdated enabled state.
        connect(m_session.get(), &explorer::ExplorerSession::transfers_changed, this,
                &ExplorerTab::refresh_reconnect_buttons);
        connect(m_panel, &explorer::ExplorerPanel::pane_error_changed, this, &CenterTabPanel::status_message_changed);
    }
    // The view goes before the session it shows; the session's end joins the worker.
    ~ExplorerTab() override
    {
        m_session->close();
        // Deleted by hand because Qt would otherwise delete this child in the QWidget destructor,
        // which runs after the members are destroyed; the panel would then hold a reference to a
        // session that no longer exists.
        delete m_panel;
    }

    explorer::ExplorerSession& session() { return *m_session; }
    explorer::ExplorerPanel& panel() { return *m_panel; }

    QString panel_name() const override { return QStringLiteral("ExplorerPanel"); }
    TabLink link() const override { return link_of(m_session->connection_state()); }

    QWidget* build_title() override
    {
        return build_host_title(m_store, "explorer", mark_name(), std::make_unique<CloseExplorer>(identity().id));
    }
    void update_title(QWidget* title) override { update_host_title(title, m_store, mark_name()); }
    QWidget* build_title_suffix() override
    {
        // The value is an optional inside an optional. With the outer one empty there is no suffix
        // at all; with only the inner one empty the label is still built, but without a duration.
        const auto& latency = m_session->latency();
        if (m_session->connection_state() != explorer::ConnectionState::Connected || !latency)
            return nullptr;
        std::optional<shared::LatencyDuration> shown;
        if (*latency) {
            // Splits the count into whole seconds and the remaining nanoseconds: 1,234,567,890 ns
            // becomes 1 s and 234,567,890 ns, and 42,000,000 ns becomes 0 s and 42,000,000 ns. The
            // remainder stays below one billion, so it fits in 32 bits.
            const auto nanoseconds = static_cast<std::uint64_t>(latency->value().count());
            shown = shared::LatencyDuration{nanoseconds / 1'000'000'000u,
                                            static_cast<std::uint32_t>(nanoseconds % 1'000'000'000u)};
        }
        return new shared::LatencyLabel(paired_id("sftp-latency", identity().id), shown);
    }
    void fill_menu(QMenu& menu) override
    {
        // The tab keeps its host id even after the host is deleted, so dereferencing host_id()
        // works, but the lookup can return null.
        const host::HostRecord* host = m_store.find_host(*host_id());
        shared::explorer_tab_menu(
            menu, {identity().id, *host_id(), shared::host_address_is_ip(host), m_session->reconnect_allowed(), place()},
            this);
    }
    // Can be called more than once for the same tab; each call makes new buttons owned by
    // `parent`, and the reconnect button is remembered so that later session changes reach it.
    std::vector<QWidget*> build_toolbar(QWidget* parent) override
    {
        const ui::Theme& theme = ui::Kit::theme();
        auto* sftp = new QToolButton(parent);
        sftp->setObjectName(QStringLiteral("open-sftp"));
        sftp->setIcon(ui::icon("icons/folder-tree.svg", theme.foreground));
        sftp->setText(QStringLiteral("SFTP"));
        sftp->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        sftp->setToolTip(Quorvex::tr("打开 SFTP 文件浏览"));
        sftp->setAutoRaise(true);
        // Both click handlers copy the id and use the button as context and dispatch source. They
        // never touch the tab, so a toolbar that outlives it holds no dangling pointer to it.
        connect(sftp, &QToolButton::clicked, sftp, [host = *host_id(), sftp] { ui::dispatch(OpenExplorer(host), sftp); });
        auto* reconnect = new QToolButton(parent);
        reconnect->setObjectName(QStringLiteral("reconnect-sftp"));
        reconnect->setIcon(ui::icon("icons/refresh-cw.svg", theme.foreground, theme.muted_foreground));
        reconnect->setToolTip(Quorvex::tr("重新连接"));
        reconnect->setAutoRaise(true);
        reconnect->setEnabled(m_session->reconnect_allowed());
        connect(reconnect, &QToolButton::clicked, reconnect, [id = identity().id, reconnect] {
            ui::dispatch(ExplorerAction(id, explorer::command::Reconnect{}), reconnect);
        });
        // Buttons of toolbars destroyed since the last call have become null; removing them here
        // keeps the list from growing with each rebuild.
        std::erase_if(m_reconnect_buttons, [](const QPointer<QToolButton>& button) { return button.isNull(); });
        m_reconnect_buttons.emplace_back(reconnect);
        return {sftp, reconnect};
    }
    QWidget* focus_target() override { return m_panel->pane(m_panel->active_side()).table(); }

    // Unfinished transfers ask first; the answer closes the tab whatever
    // connection attempt the tab is on by then.
    void request_close(std::function<void()> close_now) override
    {
        const explorer::TransferQueue& queue = m_session->queue();
        // Finished transfers do not hold up the close. Only this path uses `close_now`; after a
        // question, the tab closes through the StopAndClose command instead.
        if (queue.unfinished_count() == 0) {
            close_now();
            return;
        }
        // A second close request while the question is up must not stack another dialog on the
        // first.
        if (ui::has_open_dialog(this) && m_close_dialog)
            return; // already asking
        const ui::TabId id = identity().id;
        QPointer<ExplorerTab> self(this);
        // The tab can disappear while the dialog is open, hence the QPointer: an answer that comes
        // after that does nothing.
        m_close_dialog = ask_close_question(this, QStringLiteral("close-explorer"), transfer_direction(), [self, id] {
            if (self)
                ui::dispatch_later(std::make_unique<ExplorerAction>(id, explorer::command::StopAndClose{}), self);
        });
    }
    // The direction of the transfer that runs or comes next.
    explorer::TransferDirection transfer_direction() const
    {
        const explorer::TransferQueue& queue = m_session->queue();
        // With nothing running or waiting the result is Upload, which says nothing about real
        // work. Both places that ask the question check for unfinished transfers before they call
        // this.
        return queue.current_or_next() ? queue.current_or_next()->request.direction
                                       : explorer::TransferDirection::Upload;
    }

    bool is_renameable() const override { return true; }
    QString default_title() const override { return sftp_tab_title(m_store.find_host(*host_id())); }
    // Takes the same way through the panel as run_explorer_command, whereas disconnecting goes
    // straight to the session.
    void reconnect() override { m_panel->run_command(explorer::command::Reconnect{}); }
    void disconnect_tab() override { m_session->disconnect_session(); }
    std::size_t unfinished_transfers() const override { return m_session->queue().unfinished_count(); }
    // The destructor calls close() again afterwards, so the session has to accept being closed
    // twice.
    void begin_ending() override { m_session->close(); }
    std::optional<std::string> status_message() const override
    {
        return explorer::explorer_status_message(m_panel->local_pane().state(), m_panel->remote_pane().state());
    }
    // The same attempt number that route_prompts pairs with the explorer id in SftpSide.
    std::optional<std::uint64_t> second_id() const override { return m_session->attempt(); }
    void run_explorer_command(const explorer::ExplorerCommand& command) override { m_panel->run_command(command); }

private:
    // The host's name on its mark, "SFTP" once the host is deleted.
    QString mark_name() const
    {
        const host::HostRecord* host = m_store.find_host(*host_id());
        return host ? QString::fromStdString(host->name) : QStringLiteral("SFTP");
    }
    // Every toolbar built for the tab that still exists.
    void refresh_reconnect_buttons()
    {
        for (const QPointer<QToolButton>& button : m_reconnect_buttons)
            if (button)
                button->setEnabled(m_session->reconnect_allowed());
    }

    host::HostStore& m_store;
    std::unique_ptr<explorer::ExplorerSession> m_session;
    explorer::ExplorerPanel* m_panel = nullptr; // child
    // The last link announced, kept only to detect changes; link() reads the session itself.
    TabLink m_link = TabLink::Connecting;
    // The toolbars' parents own the buttons, so these pointers turn null by themselves when a
    // toolbar goes.
    std::vector<QPointer<QToolButton>> m_reconnect_buttons;
    QPointer<ui::Dialog> m_close_dialog;
};

// Returns null when no tab has this id or its panel is of another class, so callers must check the
// result.
ExplorerTab* explorer_tab(Workspace& workspace, std::uint64_t explorer_id)
{
    return qobject_cast<ExplorerTab*>(workspace.tab(ui::CenterTab::explorer(explorer_id)));
}

// The tab's connection questions join the shared queue under (tab,
// attempt); a new attempt or a closed tab drops the older ones.
void route_prompts(Workspace& workspace, ExplorerTab& tab)
{
    explorer::ExplorerSession& session = tab.session();
    const std::uint64_t id = tab.identity().id;
    const std::int64_t host = *tab.host_id();
    QObject::connect(&session, &explorer::ExplorerSession::authentication_requested, &tab,
                     [&workspace, id, host](const ssh::PromptRequest& request, std::uint64_t attempt) {
                         // The attempt comes with the signal instead of being read from the
                         // session, so the question is filed under the attempt that raised it.
                         // Without a prompt queue the question is not shown.
                         if (PromptQueue* queue = workspace_prompt_queue(workspace))
                             queue->watch_authentication_prompts(SftpSide{id, attempt}, host, request);
                     });
    // The attempt whose questions may still be waiting. The two handlers below share it, so
    // closing the tab drops the questions of the attempt seen last. It is first read after the
    // tab's constructor has called start().
    auto last = std::make_shared<std::uint64_t>(session.attempt());
    QObject::connect(&session, &explorer::ExplorerSession::connection_changed, &tab, [&workspace, &session, id, last] {
        // The signal also reports state changes within one attempt, and those must leave the
        // questions alone. When the attempt goes from 3 to 4, the questions of 3 are dropped and 4
        // is remembered.
        if (session.attempt() == *last)
            return;
        if (PromptQueue* queue = workspace_prompt_queue(workspace))
            queue->drop_pending_prompts(SftpSide{id, *last});
        *last = session.attempt();
    });
    // The context object is the tab, so this handler runs only if tab_closed is emitted while the
    // panel still exists. It hears of every closed tab and has to pick out its own.
    QObject::connect(&workspace, &Workspace::tab_closed, &tab,
                     [&workspace, id, last](ui::CenterTab closed, std::optional<qint64>) {
                         if (closed != ui::CenterTab::explorer(id))
                             return;
                         if (PromptQueue* queue = workspace_prompt_queue(workspace))
                             queue->drop_pending_prompts(SftpSide{id, *last});
                     });
}

// Closing the window (the quit action closes it too) while an SFTP tab has
// unfinished transfers asks what closing that tab asks, and then, while
// local terminals run programs, whether to end them; a refused close keeps
// the program running.
class QuitQuestion final : public QObject
{
public:
    QuitQuestion(Workspace& workspace, QWidget& window) : QObject(&window), m_workspace(&workspace)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close || !m_workspace)
            return QObject::eventFilter(watched, event);
        if (m_dialog) {
            // Both steps are needed: returning true keeps the event from the window, but a close
            // event starts out accepted, and QWidget::close() would go ahead unless it is ignored.
            event->ignore();
            return true;
        }
        QPointer<QuitQuestion> self(this);
        // Each agreed question lets the close go on to the next; the last one quits.
        auto agreed = [self](bool QuitQuestion::*answered) {
            return [self, answered] {
                if (!self)
                    return;
                self->*answered = true;
                // Cleared before the new close, which would otherwise be refused by the check for
                // an open question.
                self->m_dialog = nullptr;
                // Once the card has gone, close again, now past this question.
                QTimer::singleShot(0, self, [self] {
                    // close() returns true only if no further question stopped it. With both
                    // transfers and programs running, the first agreement leads to a close that
                    // asks about programs and returns false; the second leads to one that
                    // succeeds, and only then does the application quit.
                    if (self && static_cast<QWidget*>(self->parent())->close())
                        QCoreApplication::quit();
                });
            };
        };
        if (!m_transfers_agreed) {
            if (const ExplorerTab* busy = busy_explorer_tab()) {
                event->ignore();
                hold(ask_close_question(m_workspace, QStringLiteral("quit-transfers"), busy->transfer_direction(),
                                        agreed(&QuitQuestion::m_transfers_agreed)));
                return true;
            }
        }
        if (!m_programs_agreed) {
            const QStringList running = tabs_running_programs(*m_workspace);
            if (!running.isEmpty()) {
                event->ignore();
                hold(ask_running_programs_question(m_workspace, running, agreed(&QuitQuestion::m_programs_agreed)));
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // The open question; a close while it is up is refused without asking again.
    void hold(QPointer<ui::Dialog> dialog)
    {
        // If no dialog could be opened, the pointer stays null and the next close asks again. The
        // same holds after a refusal, once the dialog's closed signal has cleared it.
        m_dialog = dialog;
        if (dialog)
            connect(dialog, &ui::Dialog::closed, this, [this] { m_dialog = nullptr; });
    }
    // Returns the first tab with unfinished transfers, so when several are busy the question is
    // worded for that one's direction. Null means nothing is left to ask about.
    const ExplorerTab* busy_explorer_tab() const
    {
        for (CenterTabPanel* panel : m_workspace->tabs_of_kind(ui::CenterTab::Kind::Explorer))
            if (panel->unfinished_transfers() > 0)
                return qobject_cast<const ExplorerTab*>(panel);
        return nullptr;
    }

    QPointer<Workspace> m_workspace;
    QPointer<ui::Dialog> m_dialog;
    bool m_transfers_agreed = false;
    bool m_programs_agreed = false;
};

} // namespace

void install_quit_question(Workspace& workspace, QWidget& window)
{
    new QuitQuestion(workspace, window); // owned by the window
}

void install_explorer_tabs(Workspace& workspace, host::HostStore& store, explorer::ExplorerWorkerFactory workers)
{
    // One reader serves all SFTP tabs; the factory and each panel's setup share its ownership.
    auto reader = std::make_shared<explorer::LocalDirectoryReader>(workspace.local_files());
    workspace.set_explorer_factory([&workspace, &store, workers = std::move(workers),
                                    reader](ui::TabId id, host::HostId host) -> CenterTabPanel* {
        std::optional<host::ConnectionProfile> profile = store.connection_profile(host);
        if (!profile)
            return nullptr; // no host, no tab
        const explorer::LocalFileSystem& files = *workspace.local_files();
        explorer::ExplorerSessionSetup session;
        session.explorer_id = id;
        session.host_id = host;
        session.profile = std::move(*profile);
        session.worker_factory = workers;
        explorer::ExplorerPanelSetup view;
        view.local_home = files.home_directory();
        for (const explorer::LocalPlace& place : files.places())
            view.local_places.push_back({place.label, place.path});
        view.local_reader = reader;
        // Created without a parent, so the workspace that receives the pointer has to take
        // ownership.
        auto* tab = new ExplorerTab(id, host, store, std::move(session), std::move(view));
        route_prompts(workspace, *tab);
        // An unset format leaves the new panes and the queue view at their own default. The change
        // handler further down reaches only tabs that exist at the time, so a new tab must be
        // given the current format here.
        if (const auto& format = workspace.appearance().file_size_format())
            for (explorer::PaneSide side : {explorer::PaneSide::Local, explorer::PaneSide::Remote})
                tab->panel().pane(side).set_file_size_format(*format);
        if (const auto& format = workspace.appearance().file_size_format())
            tab->panel().queue_view().set_size_format(*format);
        return tab;
    });
    set_sftp_prompt_delivery(workspace, [&workspace](const SftpSide& side, std::uint64_t prompt_id,
                                                     ssh::PromptAnswer answer) {
        // Looked up anew for each answer, because the tab may have closed while the question was
        // open; the answer is then discarded. The generation is the attempt number from
        // route_prompts and goes along so that the session can match it.
        if (ExplorerTab* tab = explorer_tab(workspace, side.explorer_id))
            tab->session().answer_prompt(side.generation, prompt_id, std::move(answer));
    });
    QObject::connect(&workspace, &Workspace::explorer_prompts_drop_requested, &workspace,
                     [&workspace](ui::TabId explorer_id, std::uint64_t attempt) {
                         if (PromptQueue* queue = workspace_prompt_queue(workspace))
                             queue->drop_pending_prompts(SftpSide{explorer_id, attempt});
                     });
    QObject::connect(&workspace.appearance(), &AppearanceState::file_size_format_changed, &workspace,
                     [&workspace](settings::FileSizeFormat format) {
                         // Applies the new format to the tabs already open, both panes and the
                         // queue view alike.
                         for (CenterTabPanel* panel : workspace.tabs_of_kind(ui::CenterTab::Kind::Explorer)) {
                             auto* tab = qobject_cast<ExplorerTab*>(panel);
                             if (!tab)
                                 continue;
                             tab->panel().local_pane().set_file_size_format(format);
                             tab->panel().remote_pane().set_file_size_format(format);
                             tab->panel().queue_view().set_size_format(format);
                         }
                     });
}

} // namespace quorvex::workspace

#include "explorer_tabs.moc"
