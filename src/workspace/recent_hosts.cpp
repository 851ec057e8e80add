#include "workspace/recent_hosts.h"

#include "host/host_panel.h"
#include "host/store.h"
#include "shared/host_mark.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/key_context.h"
#include "workspace/cli_host_directory.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace quorvex::workspace {

namespace {

std::string joined_group_path(const host::HostStore& store, host::GroupId group)
{
    std::string out;
    for (const std::string& name : group_path(store, group)) {
        if (!out.empty())
            out += " / ";
        out += name;
    }
    return out;
}

QWidget* row_widget(const RecentHostRow& row, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("recent-host-%1").arg(row.host_id));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(12);
    layout->addWidget(new shared::HostMark(QStringLiteral("recent-host-os-%1").arg(row.host_id),
                                           shared::MarkSize::Large, QString::fromStdString(row.name), row.os, false,
                                           widget));
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    auto* name = new QLabel(QString::fromStdString(row.name), widget);
    name->setObjectName("recent-host-name");
    first->addWidget(name);
    if (row.group_path) {
        auto* group = new QLabel(QString::fromStdString(*row.group_path), widget);
        group->setObjectName("recent-host-group");
        first->addWidget(group);
    }
    first->addStretch(1);
    text->addLayout(first);
    auto* address = new QLabel(QString::fromStdString(row.address_line), widget);
    address->setObjectName("recent-host-address");
    text->addWidget(address);
    layout->addLayout(text, 1);
    if (row.connected) {
        auto* badge = new QLabel(QStringLiteral("已连接"), widget);
        badge->setObjectName("recent-host-connected");
        layout->addWidget(badge);
    }
    return widget;
}

} // namespace

std::vector<RecentHostRow> recent_host_rows(const host::HostStore& store)
{
    std::vector<RecentHostRow> rows;
    for (host::HostId id : store.recent_host_ids()) {
        const host::HostRecord* h = store.find_host(id);
        if (!h)
            continue;
        RecentHostRow row;
        row.address_line = h->username + "@" + h->address + ":" + std::to_string(h->port);
        row.name = h->name;
        if (h->group_id)
            row.group_path = joined_group_path(store, *h->group_id);
        row.host_id = h->id;
        row.connected = h->connection_state == host::HostConnectionState::Connected;
        row.os = h->os;
        rows.push_back(std::move(row));
    }
    return rows;
}

RecentHosts::RecentHosts(host::HostStore& store, QWidget* parent) : QWidget(parent), m_store(store)
{
    setObjectName("recent-hosts");
    ui::set_key_context(this, QStringLiteral("RecentHosts"));
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(32, 32, 32, 32);
    outer->setSpacing(24);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    auto* title = new QLabel(QStringLiteral("最近连接"), this);
    title->setObjectName("recent-title");
    titles->addWidget(title);
    titles->addWidget(new QLabel(QStringLiteral("双击主机连接，或新建一台主机"), this));
    header->addLayout(titles, 1);
    auto* new_host = new QPushButton(QStringLiteral("新建主机…"), this);
    new_host->setObjectName("recent-new-host");
    connect(new_host, &QPushButton::clicked, this, [this] { ui::dispatch(NewHost{}, this); });
    header->addWidget(new_host, 0, Qt::AlignTop);
    outer->addLayout(header);

    auto* body = new QWidget(this);
    m_body = new QStackedLayout(body);
    m_list = new QListWidget(body);
    m_list->setObjectName("recent-host-list");
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // A row widget carries its own margins and is as tall as it asks; the
    // application's item padding would cut its second line.
    m_list->setStyleSheet(QStringLiteral("QListView::item { padding: 0px; }"));
    auto* empty = new QLabel(QStringLiteral("还没有连接过的主机"), body);
    empty->setObjectName("recent-hosts-empty");
    empty->setAlignment(Qt::AlignCenter);
    m_body->addWidget(m_list);
    m_body->addWidget(empty);
    outer->addWidget(body, 1);

    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        m_selected = item->data(Qt::UserRole).toLongLong();
        setFocus();
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        m_selected = item->data(Qt::UserRole).toLongLong();
        connect_host(*m_selected);
    });
    connect(m_list, &QListWidget::customContextMenuRequested, this, &RecentHosts::show_context_menu);
    ui::on_action<ConnectSelected>(this, [this](const ConnectSelected&) {
        if (m_selected)
            connect_host(*m_selected);
    });
    connect(&m_store, &host::HostStore::changed, this, &RecentHosts::render);
    render();
}

void RecentHosts::render()
{
    m_list->clear();
    const auto rows = recent_host_rows(m_store);
    for (const RecentHostRow& row : rows) {
        auto* item = new QListWidgetItem(m_list);
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(row.host_id));
        QWidget* widget = row_widget(row, m_list);
        item->setSizeHint(widget->sizeHint());
        m_list->setItemWidget(item, widget);
        if (m_selected == row.host_id)
            item->setSelected(true);
    }
    m_body->setCurrentIndex(rows.empty() ? 1 : 0);
}

void RecentHosts::connect_host(host::HostId id)
{
    ui::dispatch(ConnectHost{id}, this);
}

void RecentHosts::show_context_menu(const QPoint& at)
{
    QListWidgetItem* item = m_list->itemAt(at);
    if (!item)
        return; // between rows: no host to offer
    const host::HostId id = item->data(Qt::UserRole).toLongLong();
    m_selected = id;
    // A popup, not a nested event loop: the rows are rebuilt on every change
    // of the store while it may be open.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    host::host_context_menu(*menu, id, this);
    menu->popup(m_list->viewport()->mapToGlobal(at));
}

} // namespace quorvex::workspace
