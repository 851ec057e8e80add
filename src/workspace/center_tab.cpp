/*
 * Gives centre tabs their common title handling: a change is announced through title_changed, and
 * the existing title element is then updated in place. Host tabs look their record up in the store
 * by id whenever they need it, so a host no longer found there simply has no operating system to
 * show. follow_host narrows the store's broad change signal to the changes a title can display.
 */
#include "workspace/center_tab.h"

#include "host/store.h"
#include "shared/closable_tab.h"
#include "shared/host_mark.h"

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
    // Copies the name and system out of the record, so later comparisons need no pointer into the
    // store.
    auto look = [this, &store]() -> std::optional<std::pair<std::string, std::optional<host::OsKind>>> {
        const host::HostRecord* host = m_host_id ? store.find_host(*m_host_id) : nullptr;
        if (!host)
            return std::nullopt;
        return std::pair{host->name, host->os};
    };
    // The baseline is taken before connecting, so the first store change is compared with what the
    // tab already shows.
    m_shown_host = look();
    // Most store changes (connection states, other hosts) leave the title alone.
    connect(&store, &host::HostStore::changed, this, [this, look] {
        auto now = look();
        if (now == m_shown_host)
            return;
        // Stored before the signal, so a further store change raised by a slot is compared with
        // the new value.
        m_shown_host = std::move(now);
        Q_EMIT title_changed();
    });
}

QWidget* CenterTabPanel::build_host_title(const host::HostStore& store, const char* kind, const QString& mark_name,
                                          std::unique_ptr<ui::Action> close)
{
    const ui::TabId id = m_identity.id;
    const host::HostRecord* host = m_host_id ? store.find_host(*m_host_id) : nullptr;
    // With kind "sftp" and tab 7 the ids are "sftp-tab-7", "sftp-tab-os-7" and "close-sftp-7".
    const std::string name = std::string(kind) + "-tab";
    auto* mark = new shared::HostMark(paired_id((name + "-os").c_str(), id), shared::MarkSize::Small, mark_name,
                                      host ? host->os : std::nullopt, true);
    auto* title = new shared::ClosableTabTitle(paired_id(name.c_str(), id), shown_title(), mark);
    title->with_close({paired_id(("close-" + std::string(kind)).c_str(), id), std::move(close)});
    title->with_menu([this](QMenu& menu) { fill_menu(menu); });
    return title;
}

void CenterTabPanel::update_host_title(QWidget* title, const host::HostStore& store, const QString& mark_name)
{
    auto* closable = qobject_cast<shared::ClosableTabTitle*>(title);
    if (!closable)
        return;
    closable->set_title(shown_title());
    // A title led by something other than a HostMark still gets its new text.
    if (auto* mark = qobject_cast<shared::HostMark*>(closable->leading())) {
        const host::HostRecord* host = m_host_id ? store.find_host(*m_host_id) : nullptr;
        mark->set_host(mark_name, host ? host->os : std::nullopt);
    }
}

QString paired_id(const char* name, std::uint64_t number)
{
    return QString::fromUtf8(name) + QLatin1Char('-') + QString::number(number);
}

} // namespace quorvex::workspace
