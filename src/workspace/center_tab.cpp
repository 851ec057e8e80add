#include "workspace/center_tab.h"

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

QString paired_id(const char* name, std::uint64_t number)
{
    return QString::fromUtf8(name) + QLatin1Char('-') + QString::number(number);
}

} // namespace quorvex::workspace
