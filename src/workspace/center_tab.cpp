#include "workspace/center_tab.h"

#include "host/store.h"
#include "shared/closable_tab.h"

namespace quorvex::workspace {

CenterTabPanel::CenterTabPanel(ui::CenterTab identity, std::optional<host::HostId> host_id, QWidget* parent)
    : QWidget(parent), m_identity(identity), m_host_id(host_id)
{
}

std::vector<QWidget*> CenterTabPanel::build_toolbar(QWidget*)
{
    return {};
}

void CenterTabPanel::update_title(QWidget* title)
{
    if (auto* closable = qobject_cast<shared::ClosableTabTitle*>(title))
        closable->set_title(shown_title());
}

void CenterTabPanel::set_custom_title(std::optional<QString> title)
{
    m_custom_title = std::move(title);
    Q_EMIT title_changed();
}

void CenterTabPanel::follow_host(const host::HostStore& store)
{
    auto look = [this, &store]() -> std::optional<std::pair<std::string, std::optional<host::OsKind>>> {
        const host::HostRecord* host = m_host_id ? store.find_host(*m_host_id) : nullptr;
        if (!host)
            return std::nullopt;
        return std::pair{host->name, host->os};
    };
    m_shown_host = look();
    // Most store changes (connection states, other hosts) leave the title alone.
    connect(&store, &host::HostStore::changed, this, [this, look] {
        auto now = look();
        if (now == m_shown_host)
            return;
        m_shown_host = std::move(now);
        Q_EMIT title_changed();
    });
}

QString paired_id(const char* name, std::uint64_t number)
{
    return QString::fromUtf8(name) + QLatin1Char('-') + QString::number(number);
}

} // namespace quorvex::workspace
