#include "main/application.h"

#include "cli/backend_exec.h"
#include "cli/integration.h"
#include "core/text.h"
#include "credential/credential_dialog.h"
#include "credential/credential_panel.h"
#include "explorer/explorer_panel.h"
#include "forward/forward_panel.h"
#include "forward/manager.h"
#include "host/database.h"
#include "host/host_panel.h"
#include "host/store.h"
#include "main/cli_service.h"
#include "main/data_dir.h"
#include "main/scale_factor.h"
#include "main/sftp_workers.h"
#include "settings/store.h"
#include "ssh/connection.h"
#include "ssh/tester.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/key_map.h"
#include "ui/kit.h"
#include "ui/notifications.h"
#include "ui/root_view.h"
#include "update/build_info.h"
#include "update/updater.h"
#include "workspace/cli_integration_actions.h"
#include "workspace/credentials.h"
#include "workspace/explorer_tabs.h"
#include "workspace/forwards.h"
#include "workspace/recent_hosts.h"
#include "workspace/settings_tab.h"
#include "workspace/status_bar.h"
#include "workspace/terminal_tabs.h"
#include "workspace/unfinished_transfers.h"
#include "workspace/update_actions.h"
#include "workspace/workspace_actions.h"
#include "workspace/workspace_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace quorvex::app {
namespace {

constexpr QSize kWindowSize{1280, 800};

void write_stderr(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

Result<std::unique_ptr<host::HostStore>> load_host_store()
{
    const std::filesystem::path path = QV_TRY(database_path());
    host::SqliteConnection database = QV_TRY(host::open_database(path));
    return host::HostStore::load(std::move(database));
}

struct HostData {
    std::unique_ptr<host::HostStore> store;
    std::optional<std::string> warning;
    std::shared_ptr<SecretVault> vault; // the one the store holds
};

// A database that cannot be opened leaves the run on an empty store in memory.
HostData open_host_data(std::shared_ptr<SecretVault> vault)
{
    Result<std::unique_ptr<host::HostStore>> loaded = load_host_store();
    if (loaded) {
        (*loaded)->set_vault(vault);
        (*loaded)->set_keys_dir(keys_dir_path());
        return {std::move(*loaded), std::nullopt, std::move(vault)};
    }
    write_stderr(database_stderr_line(loaded.error()));
    // A memory-only store keeps the unavailable vault: nothing is saved for the run.
    HostData data{host::HostStore::in_memory(), database_warning_text(loaded.error()), SecretVault::unavailable()};
    data.store->set_vault(data.vault);
    return data;
}

struct SettingsData {
    std::unique_ptr<settings::SettingsStore> store;
    std::optional<std::string> warning;
};

SettingsData open_settings()
{
    Result<std::filesystem::path> path = settings_path();
    if (!path)
        return {settings::SettingsStore::without_path(), settings::no_settings_path_text(path.error())};
    settings::SettingsStore::Loaded loaded = settings::SettingsStore::load(*path);
    return {std::move(loaded.store), std::move(loaded.warning)};
}

// The workspace is the root view; the host, forward and credential panels fill its
// sidebar. Beside it the CLI service serves the socket of this data directory.
QWidget* build_workspace(host::HostStore& hosts, settings::SettingsStore& settings, std::shared_ptr<SecretVault> vault,
                         ui::RootView& window)
{
    const std::filesystem::path dir = data_dir();
    ssh::SshEnvironment ssh_environment;
    ssh_environment.known_hosts_path = dir / kKnownHostsFileName;
    ssh_environment.vault = std::move(vault);
    // The run's one memory budget for what peers send: every copy of the
    // environment (SFTP workers, the CLI back end) and the CLI server share it.
    ssh_environment.memory_budget = std::make_shared<MemoryBudget>();

    workspace::WorkspaceOptions options;
    options.data_dir = dir;
    options.cli_paths = cli::integration::cli_install_path();
    auto* view = new workspace::Workspace(hosts, settings, std::move(options), &window);  // owned by the window
    // One worker factory for the CLI's transfers and the SFTP tabs.
    const std::shared_ptr<const sftp::SftpWorkerFactory> sftp_workers = make_sftp_workers(ssh_environment, dir);
    new CliService(*view, hosts, settings,
                   {pipe_name(dir), std::make_shared<cli::SshCliBackend>(ssh_environment, sftp_workers, dir),
                    ssh_environment.memory_budget});  // a child of the workspace
    // The forwards end with the workspace: at quit they are stopped and their threads ended.
    auto* forwards = new forward::ForwardManager(hosts, forward::make_worker_factory(ssh_environment), view);
    workspace::install_terminal_tabs(*view, hosts, ssh_environment, forwards);
    workspace::install_forwards(*view, hosts, *forwards);
    // Every SFTP tab runs its own worker thread from the run's one factory.
    workspace::install_explorer_tabs(*view, hosts, explorer::thread_worker_factory(sftp_workers));
    workspace::install_quit_question(*view, window);
    workspace::announce_unfinished_transfers(*view, hosts, dir / kUploadResumeDirName, dir / kDownloadResumeDirName);

    view->set_recent_hosts_view(new workspace::RecentHosts(hosts));
    auto* status = new workspace::status_bar::StatusBar;
    view->set_status_bar(status);
    workspace::status_bar::follow_workspace(*status, *view, hosts);

    auto* host_panel = new host::HostPanel(hosts, view);
    auto* host_header = new QWidget(view);
    auto* header_layout = new QHBoxLayout(host_header);
    header_layout->setContentsMargins(0, 0, 0, 0);
    header_layout->setSpacing(2);
    for (QToolButton* button : host_panel->make_header_buttons(host_header))
        header_layout->addWidget(button);
    view->sidebar().set_panel(workspace::SidebarMode::Hosts,
                              {host_panel, host_header, nullptr, [host_panel] { host_panel->focus_search(); }});

    auto* forward_panel = new forward::ForwardPanel(hosts, *forwards, view);
    view->sidebar().set_panel(workspace::SidebarMode::Forwards,
                              {forward_panel, forward_panel->render_header(), forward_panel->list_area(),
                               [forward_panel] { forward_panel->focus_search(); }});

    auto* credential_panel = new credential::CredentialPanel(hosts, view);
    view->sidebar().set_panel(workspace::SidebarMode::Credentials,
                              {credential_panel, credential_panel->render_header(), credential_panel->list_area(),
                               [credential_panel] { credential_panel->focus_search(); }});
    credential::install_credential_dialog_handlers(view, hosts);
    workspace::install_cli_integration_actions(*view);
    workspace::install_workspace_actions(*view, hosts, *host_panel,
                                         std::make_shared<const ssh::ConnectionTester>(ssh_environment));

    // The updater belongs to the application rather than the window: a staged
    // update is installed from the quit hook, which runs after a closed
    // window (deleted on close) is gone.
    auto* updater = new update::Updater({}, {}, QCoreApplication::instance());
    workspace::install_update_actions(*view, settings, *updater);
    workspace::install_settings_tab(*view, settings, *updater);
    updater->set_build_info(update::BuildInfo::for_this_process(
        updates_dir(), QCoreApplication::applicationFilePath().toStdString()));
    updater->show_applied_notice();
    forwards->start_auto_forwards();
    return view;
}

void push_warnings_later(ui::RootView& window, std::vector<std::string> warnings)
{
    // The notifications go out after the current build, once the window has its root view.
    QPointer<ui::RootView> guard(&window);
    QTimer::singleShot(0, &window, [guard, warnings = std::move(warnings)] {
        if (!guard)
            return;
        for (const std::string& text : warnings)
            ui::notify(guard, ui::Notification::error(QString::fromStdString(text)));
    });
}

}  // namespace

std::string database_warning_text(const Error& error)
{
    return ModelText::tr("无法打开本地数据库，本次运行的改动不会被保存：") + error.message;
}

std::string database_stderr_line(const Error& error) { return ModelText::tr("quorvex: 无法打开本地数据库：%1\n", {error.message}); }

WindowOptions window_options(std::optional<QRect> primary)
{
    WindowOptions options;
    if (!primary) {
        options.bounds = QRect(QPoint(0, 0), kWindowSize);
        return options;
    }
    // A display smaller than the window (a scaled desktop: 1280x800 pixels at
    // 125 % are 1024x640) gets a window that fits it, down to the minimum.
    const QSize size = kWindowSize.boundedTo(primary->size()).expandedTo(options.minimum_size);
    const QPoint offset(std::max(0, (primary->width() - size.width()) / 2),
                        std::max(0, (primary->height() - size.height()) / 2));
    options.bounds = QRect(primary->topLeft() + offset, size);
    return options;
}

ui::Kit& init_ui()
{
    ui::Kit& kit = ui::Kit::init();
    // The theme starts adjusted (the kit applies the list-hover strengthening
    // to every token set it switches to); refresh once more so that the
    // palette, font and style sheet are in place before any window exists.
    kit.themes().refresh();
    kit.set_locale(QStringLiteral("zh-CN"));
    kit.keys().install(ui::key_bindings());
    QApplication::setWindowIcon(ui::application_icon());
    ui::on_global_action<Quit>([](const Quit&) { QCoreApplication::quit(); });
    return kit;
}

void build_window_content(ui::RootView& window)
{
    window.activateWindow();
    window.raise();
    window.setWindowTitle(QStringLiteral("Quorvex"));

    std::shared_ptr<SecretVault> vault = workspace::open_secret_vault();
    HostData host_data = open_host_data(vault);
    host::HostStore* hosts = host_data.store.release();
    hosts->setParent(&window);  // the stores live as long as the window

    SettingsData settings_data = open_settings();
    settings::SettingsStore* settings = settings_data.store.release();
    settings->setParent(&window);

    QWidget* workspace = build_workspace(*hosts, *settings, host_data.vault, window);

    std::vector<std::string> warnings;
    if (host_data.warning)
        warnings.push_back(*host_data.warning);
    if (settings_data.warning)
        warnings.push_back(*settings_data.warning);
    push_warnings_later(window, std::move(warnings));

    window.set_content(workspace);
}

ui::RootView* open_main_window(const WindowOptions& options)
{
    auto* window = new ui::RootView;  // deleted when the loop ends (WA_DeleteOnClose) or by the caller
    window->setObjectName(QStringLiteral("main-window"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setMinimumSize(options.minimum_size);
    window->setGeometry(options.bounds);
    build_window_content(*window);
    window->show();
    window->activateWindow();
    return window;
}

void activate_first_window()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isWindow() || widget->objectName() != QStringLiteral("main-window"))
            continue;
        widget->setWindowState((widget->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        widget->show();
        widget->raise();
        widget->activateWindow();
        return;
    }
}

namespace {

void drop_unpaintable_scale_factor()
{
    const QByteArray factor = qgetenv("QT_SCALE_FACTOR");
    if (!factor.isNull() && drops_scale_factor(factor.toStdString()))
        qunsetenv("QT_SCALE_FACTOR");
}

}  // namespace

int run_application(int& argc, char** argv)
{
    drop_unpaintable_scale_factor();  // Qt reads it while the application object is built
    QApplication application(argc, argv);
    // The window class (X11) is made from the name, "Quorvex"; the desktop
    // entry's StartupWMClass and file name follow these two.
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.quorvex.Quorvex"));
    QApplication::setQuitOnLastWindowClosed(true);
    // A second start while this one runs brings the window forward (the
    // hand-off asks over the CLI socket; the lead connects it to this).
    init_ui();
    QScreen* screen = QGuiApplication::primaryScreen();
    const std::optional<QRect> primary =
        screen ? std::optional<QRect>(screen->geometry()) : std::nullopt;
    QPointer<ui::RootView> window = open_main_window(window_options(primary));
    const int code = QApplication::exec();
    delete window.data();
    return code;
}

}  // namespace quorvex::app
