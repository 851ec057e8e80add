/*
 * Shows the store's recent hosts as a list of custom row widgets, or a placeholder when there are
 * none. recent_host_rows turns store records into plain values, and render rebuilds the whole list
 * from them on each store change or theme switch. The list items live only until the next render,
 * so the selection is kept as a host id in m_selected. Clicks, Enter and the button only dispatch
 * actions from this widget.
 */
#include "workspace/recent_hosts.h"

#include "host/host_panel.h"
#include "host/store.h"
#include "shared/elided_label.h"
#include "shared/host_mark.h"
#include "shared/theme_follow.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/key_context.h"
#include "ui/kit.h"
#include "ui/text.h"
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

// For nested groups A and B this gives "A / B". The separator goes in only once something precedes
// it, so a single group stays bare.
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

// Layouts and fonts here take whole pixels, so the theme's rem length is rounded; at 16 px per
// rem, 0.75 comes to 12.
int rem_px(qreal factor)
{
    return qRound(ui::Kit::theme().rem(factor));
}

// A label in the theme's muted text colour at `size` rem.
QLabel* muted_label(const QString& text, qreal size, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(rem_px(size));
    label->setFont(font);
    // The colour is fixed into the style sheet at this moment. A label that outlives a theme
    // switch must be coloured again by restyle; those inside rows are replaced by render instead.
    label->setStyleSheet(
        QStringLiteral("color: %1;").arg(shared::css_color(ui::Kit::theme().muted_foreground)));
    return label;
}

// Builds a static picture of one row: host mark, text column, then the badge if connected. Nothing
// in it follows later changes, so it stays correct only because render replaces it. Child widgets
// are parented to the row and go away with it.
QWidget* row_widget(const RecentHostRow& row, QWidget* parent)
{
    const ui::Theme& theme = ui::Kit::theme();
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("recent-host-%1").arg(row.host_id));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(rem_px(0.75), rem_px(0.5), rem_px(0.75), rem_px(0.5));
    layout->setSpacing(rem_px(0.75));
    layout->addWidget(new shared::HostMark(QStringLiteral("recent-host-os-%1").arg(row.host_id),
                                           shared::MarkSize::Large, QString::fromStdString(row.name), row.os, false,
                                           widget));
    auto* text = new QVBoxLayout;
    text->setSpacing(rem_px(0.125));
    auto* first = new QHBoxLayout;
    first->setSpacing(rem_px(0.5));
    auto* name = new QLabel(QString::fromStdString(row.name), widget);
    name->setObjectName("recent-host-name");
    QFont name_font = name->font();
    name_font.setWeight(QFont::Medium);
    name->setFont(name_font);
    first->addWidget(name);
    if (row.group_path) {
        QLabel* group = muted_label(QString::fromStdString(*row.group_path), 0.75, widget);
        group->setObjectName("recent-host-group");
        first->addWidget(group);
    }
    first->addStretch(1);
    text->addLayout(first);
    // One line, cut with an ellipsis, so a long address never widens the page.
    auto* address = new shared::ElidedLabel(widget);
    address->setObjectName("recent-host-address");
    address->set_pixel_size(rem_px(0.75));
    address->set_colour(theme.muted_foreground);
    address->set_text(QString::fromStdString(row.address_line));
    text->addWidget(address);
    // The text column takes all spare width, which pushes the connected badge to the right edge.
    layout->addLayout(text, 1);
    if (row.connected) {
        auto* badge = new QWidget(widget);
        badge->setObjectName("recent-host-connected");
        auto* badge_row = new QHBoxLayout(badge);
        badge_row->setContentsMargins(0, 0, 0, 0);
        badge_row->setSpacing(rem_px(0.25));
        auto* check = new QLabel(badge);
        check->setObjectName("recent-host-connected-icon");
        check->setPixmap(ui::icon_pixmap("icons/circle-check.svg", theme.success, rem_px(0.75)));
        badge_row->addWidget(check);
        badge_row->addWidget(muted_label(Quorvex::tr("已连接"), 0.75, badge));
        layout->addWidget(badge);
    }
    return widget;
}

} // namespace

// Keeps the order of the store's id list. The strings are copied, so the rows stay valid when the
// store changes afterwards.
std::vector<RecentHostRow> recent_host_rows(const host::HostStore& store)
{
    std::vector<RecentHostRow> rows;
    for (host::HostId id : store.recent_host_ids()) {
        const host::HostRecord* h = store.find_host(id);
        if (!h)
            continue;
        RecentHostRow row;
        // User root on host db with port 22 reads "root@db:22".
        row.address_line = h->username + "@" + h->address + ":" + std::to_string(h->port);
        row.name = h->name;
        if (h->group_id)
            row.group_path = joined_group_path(store, *h->group_id);
        row.host_id = h->id;
        // Every state other than Connected, including one still in progress, counts as not
        // connected.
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
    // The page itself must be able to hold the focus, because the key context and the
    // ConnectSelected handler sit on it and not on the list.
    setFocusPolicy(Qt::StrongFocus);
    auto* outer = new QHBoxLayout(this);
    const int pad = rem_px(2);
    outer->setContentsMargins(pad, pad, pad, pad);
    // The content column is as wide as the page up to 40 rem, centred; the
    // stretches only take what is left beyond that.
    auto* content = new QWidget(this);
    content->setObjectName("recent-content");
    content->setMaximumWidth(rem_px(40));
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outer->addStretch(1);
    // The large factor gives the column nearly all the width until its maximum applies. With a cap
    // of 640 px and 1000 px inside the margins, it gets 640 and each side 180.
    outer->addWidget(content, 1000);
    outer->addStretch(1);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(rem_px(1.5));

    auto* header = new QHBoxLayout;
    header->setSpacing(rem_px(1));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(rem_px(0.25));
    auto* title = new QLabel(Quorvex::tr("最近连接"), content);
    title->setObjectName("recent-title");
    QFont title_font = title->font();
    title_font.setPixelSize(rem_px(1.125));
    title_font.setWeight(QFont::Medium);
    title->setFont(title_font);
    titles->addWidget(title);
    m_hint = muted_label(Quorvex::tr("双击主机连接，或新建一台主机"), 0.875, content);
    m_hint->setObjectName("recent-hint");
    titles->addWidget(m_hint);
    header->addLayout(titles, 1);
    auto* new_host = new QPushButton(Quorvex::tr("新建主机…"), content);
    new_host->setObjectName("recent-new-host");
    new_host->setIcon(ui::themed_icon("icons/plus.svg"));
    connect(new_host, &QPushButton::clicked, this, [this] { ui::dispatch(NewHost{}, this); });
    header->addWidget(new_host, 0, Qt::AlignTop);
    column->addLayout(header);

    auto* body = new QWidget(content);
    m_body = new QStackedLayout(body);
    m_list = new QListWidget(body);
    m_list->setObjectName("recent-host-list");
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setSpacing(rem_px(0.125)); // around each row: 0.25 rem between two
    m_list->setFrameShape(QFrame::NoFrame);
    // The list becomes page 0 and the empty state page 1. render switches by these numbers, so the
    // two must be added in this order.
    m_body->addWidget(m_list);
    m_body->addWidget(build_empty_state(body));
    column->addWidget(body, 1);

    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        m_selected = item->data(Qt::UserRole).toLongLong();
        // Takes the focus from the list back to the page, where the key context is set.
        setFocus();
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // The id is copied out of the item before dispatching: if the action changes the store,
        // render deletes the item.
        m_selected = item->data(Qt::UserRole).toLongLong();
        connect_host(*m_selected);
    });
    connect(m_list, &QListWidget::customContextMenuRequested, this, &RecentHosts::show_context_menu);
    ui::on_action<ConnectSelected>(this, [this](const ConnectSelected&) {
        if (m_selected)
            connect_host(*m_selected);
    });
    connect(&m_store, &host::HostStore::changed, this, &RecentHosts::render);
    // Rows carry theme colours: a theme switch draws them again.
    shared::follow_theme(this, [this] {
        restyle();
        render();
    });
    // Must follow build_empty_state, since restyle uses m_empty_text along with the hint and the
    // list.
    restyle();
    render();
}

// Recolours only the widgets that survive a render. The rows take their colours when they are
// built, which is why a theme switch calls render as well.
void RecentHosts::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    const QString muted = QStringLiteral("color: %1;").arg(shared::css_color(theme.muted_foreground));
    m_hint->setStyleSheet(muted);
    m_empty_text->setStyleSheet(muted);
    m_list->setStyleSheet(QStringLiteral("QListWidget#recent-host-list { background: transparent; }"
                                         " QListWidget#recent-host-list::item { padding: 0; border-radius: %1px; }")
                              .arg(qRound(theme.radius)));
}

// Also sets m_empty_text as a side effect, so that restyle can reach the label later.
QWidget* RecentHosts::build_empty_state(QWidget* parent)
{
    auto* empty = new QWidget(parent);
    empty->setObjectName("recent-hosts-empty");
    auto* column = new QVBoxLayout(empty);
    column->setContentsMargins(0, rem_px(2), 0, rem_px(2));
    column->setSpacing(rem_px(0.5));
    column->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setObjectName("recent-hosts-empty-icon");
    icon->setAlignment(Qt::AlignCenter);
    ui::set_themed_pixmap(icon, "icons/server.svg", ui::IconTone::Muted, rem_px(2));
    column->addWidget(icon);
    QLabel* text = muted_label(Quorvex::tr("还没有连接过的主机"), 0.875, empty);
    text->setObjectName("recent-hosts-empty-text");
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    // One part of stretch above and two below place the group a third of the way down the free
    // height, not in the middle.
    column->addStretch(2);
    m_empty_text = text;
    return empty;
}

// Rebuilds everything instead of updating rows in place, so pointers to items or row widgets must
// not be kept across a call.
void RecentHosts::render()
{
    m_list->clear();
    const auto rows = recent_host_rows(m_store);
    for (const RecentHostRow& row : rows) {
        auto* item = new QListWidgetItem(m_list);
        // Stored as qlonglong because the click and menu handlers read it back with toLongLong.
        item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(row.host_id));
        QWidget* widget = row_widget(row, m_list);
        // The view does not size an item from the widget set on it; without this hint the rows
        // would get the height of an empty text item.
        item->setSizeHint(widget->sizeHint());
        m_list->setItemWidget(item, widget);
        // Clearing the list dropped its own selection, so the highlight is restored from the
        // remembered id.
        if (m_selected == row.host_id)
            item->setSelected(true);
    }
    m_body->setCurrentIndex(rows.empty() ? 1 : 0);
}

void RecentHosts::clear_selection()
{
    if (!m_selected)
        return;
    m_selected.reset();
    // The fresh items start unselected, which removes the highlight. The early return above spares
    // the rebuild when nothing was selected.
    render();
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
    // Only the id is passed on, since the item may be gone by the time a menu entry is chosen.
    const host::HostId id = item->data(Qt::UserRole).toLongLong();
    m_selected = id;
    // A popup, not a nested event loop: the rows are rebuilt on every change
    // of the store while it may be open.
    auto* menu = new QMenu(this);
    // popup returns at once, so the menu has to live on the heap and free itself on closing. The
    // page as parent covers the case where the page goes first.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    host::host_context_menu(*menu, id, this);
    // The list reports the position in viewport coordinates, so the viewport has to do the
    // mapping.
    menu->popup(m_list->viewport()->mapToGlobal(at));
}

} // namespace quorvex::workspace
