#include "main/cli_service.h"

#include "core/main_thread.h"
#include "host/store.h"
#include "settings/store.h"
#include "ui/notifications.h"
#include "ui/text.h"
#include "workspace/cli_host_directory.h"
#include "workspace/workspace_view.h"

#include <QTimer>

#include <chrono>

namespace quorvex::app {

namespace {

// A second start brings the window to the front at most this often.
constexpr auto kActivationCadence = std::chrono::milliseconds(200);

} // namespace

CliService::CliService(workspace::Workspace& view, host::HostStore& hosts, settings::SettingsStore& settings,
                       CliServiceOptions options)
    : QObject(&view), m_view(view), m_hosts(hosts), m_settings(settings)
{
    auto server = cli::start_cli_server(options.pipe_name, std::move(options.backend),
                                        {.memory_budget = std::move(options.memory_budget)});
    if (!server) {
        // The window is not built around the workspace yet; show it once it is.
        const QString text = QString::fromStdString(server.error().message);
        QTimer::singleShot(0, this, [this, text] {
            ui::Notification notification = ui::Notification::error(text);
            notification.title = Quorvex::tr("外部 CLI 无法启动");
            ui::notify(&m_view, notification);
        });
        return;
    }
    m_server = std::make_unique<cli::CliServer>(std::move(*server));
    // However many requests came in a turn, the window is raised once.
    m_activation_pump = new MainThreadPump<cli::ActivationRequest>(
        m_server->state()->take_activations(), {.cadence = kActivationCadence}, [](cli::ActivationRequest) {},
        [this](std::size_t) { m_view.bring_to_front(); }, {}, this);
    refresh_hosts();
    connect(&m_hosts, &host::HostStore::changed, this, [this] { refresh_hosts(); });
    connect(&m_settings, &settings::SettingsStore::settings_changed, this, [this] { refresh_hosts(); });
    connect(&m_view, &workspace::Workspace::shutting_down, this, [this] { shut_down(); });
}

CliService::~CliService()
{
    shut_down();
}

void CliService::shut_down()
{
    if (!m_server)
        return;
    // A second start from now on opens its own window once this one has gone.
    m_server->state()->closing.store(true);
    m_activation_pump->stop(); // a second start raises no window that is going
}

void CliService::refresh_hosts()
{
    if (!m_server)
        return;
    const auto& state = m_server->state();
    state->enabled.store(m_settings.settings().external_cli.enabled);
    state->replace_hosts(workspace::cli_host_directory(m_hosts));
}

} // namespace quorvex::app
