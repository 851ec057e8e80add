#pragma once

// The recent-hosts page: the hosts connected to most recently, newest first,
// from the host store's recent list. Double click or Enter connects
// (quorvex::ConnectHost), right click opens the host menu, a button starts a
// new host (quorvex::NewHost). It redraws on every store change and never
// writes to the store. Main thread only.

#include "host/records.h"
#include "workspace/dock_skin.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QStackedLayout;

namespace quorvex::host {
class HostStore;
}

namespace quorvex::workspace {

struct RecentHostRow {
    std::string address_line; // "user@address:port"
    std::string name;
    std::optional<std::string> group_path; // "A / B"
    host::HostId host_id = 0;
    bool connected = false;
    std::optional<host::OsKind> os;
    bool operator==(const RecentHostRow&) const = default;
};

// Ids of the recent list without a host record are skipped.
std::vector<RecentHostRow> recent_host_rows(const host::HostStore& store);

class RecentHosts : public QWidget, public RecentHostsPage
{
    Q_OBJECT
public:
    explicit RecentHosts(host::HostStore& store, QWidget* parent = nullptr);

    std::optional<host::HostId> selected() const { return m_selected; }
    void clear_selection() override;
    void render();

private:
    QWidget* build_empty_state(QWidget* parent);
    void restyle();
    void connect_host(host::HostId id);
    void show_context_menu(const QPoint& at);

    host::HostStore& m_store;
    std::optional<host::HostId> m_selected;
    QStackedLayout* m_body = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_hint = nullptr;
    QLabel* m_empty_text = nullptr;
};

} // namespace quorvex::workspace
