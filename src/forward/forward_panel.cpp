#include "forward/forward_panel.h"

#include "forward/forward_row.h"
#include "forward/manager.h"
#include "host/store.h"
#include "shared/theme_follow.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/key_context.h"
#include "ui/kit.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvex::forward {
namespace {

constexpr int kSpinnerTurnMs = 800;
constexpr int kSpinnerFrameMs = 33;

void drop_widget(QWidget* widget)
{
    // Out of the tree at once; deleted later, as a click inside it may be running.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace

ForwardPanel::ForwardPanel(host::HostStore& store, ForwardManager& manager, QWidget* dispatch_origin,
                           QWidget* parent)
    : QWidget(parent), m_store(&store), m_manager(&manager), m_dispatch(dispatch_origin),
      m_menu_target(std::make_shared<std::optional<host::ForwardId>>())
{
    setObjectName(QStringLiteral("forward-panel"));
    ui::set_key_context(this, QStringLiteral("ForwardPanel"));
    const ui::Theme& theme = ui::Kit::theme();
    m_selection_colour = selection_colour(theme.muted, theme.list_hover);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("forward-search"));
    m_search->setPlaceholderText(QStringLiteral("搜索端口转发"));
    m_search->addAction(ui::icon("icons/search.svg", theme.muted_foreground), QLineEdit::LeadingPosition);
    m_search->setClearButtonEnabled(true);
    column->addWidget(m_search);

    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("forward-list"));
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->installEventFilter(this);
    m_list_layout = new QVBoxLayout(m_list);
    m_list_layout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_list, 1);

    m_scroll = new QScrollArea(m_list);
    m_scroll->setObjectName(QStringLiteral("forward-rows"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->installEventFilter(this);
    m_rows = new QWidget;
    m_rows->installEventFilter(this);
    m_rows_layout = new QVBoxLayout(m_rows);
    m_rows_layout->setContentsMargins(0, 0, 0, 0);
    m_rows_layout->setSpacing(2);
    m_rows_layout->addStretch(1);
    m_scroll->setWidget(m_rows);
    m_list_layout->addWidget(m_scroll);

    for (const host::ForwardRecord& forward : store.forwards())
        m_known_ids.insert(forward.id);
    connect(&store, &host::HostStore::changed, this, &ForwardPanel::on_store_changed);
    connect(&manager, &ForwardManager::changed, this, &ForwardPanel::on_manager_changed);
    connect(m_search, &QLineEdit::textChanged, this, &ForwardPanel::on_search_changed);
    connect(m_list, &QWidget::customContextMenuRequested, this, &ForwardPanel::show_context_menu);

    m_spin_timer.setInterval(kSpinnerFrameMs);
    connect(&m_spin_timer, &QTimer::timeout, this, &ForwardPanel::turn_spinners);
    shared::follow_theme(this, [this] { restyle(); });

    ui::on_action<SelectNextForward>(this, [this](const SelectNextForward&) { move_selection(true); });
    ui::on_action<SelectPreviousForward>(this, [this](const SelectPreviousForward&) { move_selection(false); });
    ui::on_action<ToggleSelectedForward>(this, [this](const ToggleSelectedForward&) { toggle_selected(); });
    refresh(Cause::Store);
}

ForwardPanel::~ForwardPanel() = default;

template <typename Action> void ForwardPanel::dispatch(const Action& action)
{
    if (m_dispatch)
        ui::dispatch(action, m_dispatch);
}

QToolButton* ForwardPanel::render_header(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("new-forward"));
    button->setIcon(ui::icon("icons/plus.svg", ui::Kit::theme().foreground));
    button->setToolTip(QStringLiteral("新建端口转发…"));
    button->setAccessibleName(QStringLiteral("新建端口转发…"));
    button->setAutoRaise(true);
    QPointer<QWidget> origin = m_dispatch;
    connect(button, &QToolButton::clicked, button, [origin] {
        if (origin)
            ui::dispatch(NewForward{}, origin);
    });
    return button;
}

void ForwardPanel::focus_search() { m_search->setFocus(Qt::ShortcutFocusReason); }

std::vector<ForwardRow> ForwardPanel::visible_rows() const
{
    if (!m_store || !m_manager)
        return {};
    return visible_forward_rows(*m_store, *m_manager, m_query.toStdString());
}

ForwardRowWidget* ForwardPanel::row_widget(host::ForwardId id) const
{
    if (!m_visible_set.contains(id))
        return nullptr;
    const auto found = m_kept.find(id);
    return found == m_kept.end() ? nullptr : found->second;
}

void ForwardPanel::move_selection(bool next)
{
    if (m_visible.empty())
        return;
    const auto found = m_selected ? std::find(m_visible.begin(), m_visible.end(), *m_selected) : m_visible.end();
    const std::size_t last = m_visible.size() - 1;
    std::size_t index = next ? 0 : last;
    if (found != m_visible.end()) {
        const auto at = static_cast<std::size_t>(found - m_visible.begin());
        index = next ? std::min(at + 1, last) : (at == 0 ? 0 : at - 1);
    }
    select(m_visible[index]);
    if (ForwardRowWidget* row = row_widget(m_visible[index]))
        m_scroll->ensureWidgetVisible(row, 0, 0);
}

void ForwardPanel::select(std::optional<host::ForwardId> id)
{
    if (m_selected == id)
        return;
    if (m_selected)
        if (const auto found = m_kept.find(*m_selected); found != m_kept.end())
            found->second->set_selected(false);
    m_selected = id;
    if (m_selected)
        if (const auto found = m_kept.find(*m_selected); found != m_kept.end())
            found->second->set_selected(true);
}

void ForwardPanel::toggle(host::ForwardId id)
{
    if (!m_manager)
        return;
    if (is_active(m_manager->status(id)))
        dispatch(StopForward(id));
    else
        dispatch(StartForward(id));
}

void ForwardPanel::toggle_selected()
{
    // The selection may be hidden by the query; it is toggled all the same.
    if (m_selected)
        toggle(*m_selected);
}

void ForwardPanel::on_row_click(host::ForwardId id, int click_count)
{
    m_menu_target->reset();
    select(id);
    m_list->setFocus(Qt::MouseFocusReason);
    if (click_count == 2)
        toggle(id);
}

void ForwardPanel::on_row_right_press(host::ForwardId id)
{
    *m_menu_target = id;
    select(id);
    m_list->setFocus(Qt::MouseFocusReason);
}

void ForwardPanel::on_toggle_click(host::ForwardId id, bool shown_active)
{
    // What the row showed decides, even when the state has moved on since.
    if (shown_active)
        dispatch(StopForward(id));
    else
        dispatch(StartForward(id));
}

bool ForwardPanel::eventFilter(QObject* watched, QEvent* event)
{
    // A press on the list's empty space: the next menu is for no forward.
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton || press->button() == Qt::RightButton)
            m_menu_target->reset();
    }
    return QWidget::eventFilter(watched, event);
}

void ForwardPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    update_spinner();
}

void ForwardPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    update_spinner();
}

void ForwardPanel::on_store_changed()
{
    if (!m_store)
        return;
    std::vector<host::ForwardId> ids;
    ids.reserve(m_store->forwards().size());
    for (const host::ForwardRecord& forward : m_store->forwards())
        ids.push_back(forward.id);
    // A forward that appeared is the one just saved; the latest in store order wins.
    const auto fresh =
        std::find_if(ids.rbegin(), ids.rend(), [&](host::ForwardId id) { return !m_known_ids.contains(id); });
    m_known_ids = std::unordered_set<host::ForwardId>(ids.begin(), ids.end());
    if (fresh != ids.rend())
        m_selected = *fresh;
    else if (m_selected && !m_known_ids.contains(*m_selected))
        m_selected.reset();
    refresh(Cause::Store);
}

void ForwardPanel::on_manager_changed()
{
    // The query never looks at run states: the shown rows stay, only their states move.
    if (!m_manager)
        return;
    for (const host::ForwardId id : m_visible)
        m_kept.at(id)->show_run_state(m_manager->status(id), m_manager->notice(id));
    update_spinner();
}

void ForwardPanel::on_search_changed(const QString& text)
{
    m_query = text;
    refresh(Cause::Query);
}

ForwardRowWidget* ForwardPanel::kept_row(host::ForwardId id, std::size_t kept_index)
{
    if (const auto found = m_kept.find(id); found != m_kept.end())
        return found->second;
    auto* row = new ForwardRowWidget(*this, id, m_rows);
    m_rows_layout->insertWidget(static_cast<int>(kept_index), row);
    m_kept.emplace(id, row);
    m_kept_order.insert(m_kept_order.begin() + static_cast<std::ptrdiff_t>(kept_index), id);
    return row;
}

void ForwardPanel::refresh(Cause cause)
{
    if (!m_store || !m_manager)
        return;
    // Rows of forwards that left the store go.
    for (auto it = m_kept_order.begin(); it != m_kept_order.end();) {
        if (m_known_ids.contains(*it)) {
            ++it;
            continue;
        }
        drop_widget(m_kept.at(*it));
        m_kept.erase(*it);
        m_stale.erase(*it);
        it = m_kept_order.erase(it);
    }
    if (cause == Cause::Store) {
        m_search_texts.clear();
        for (const host::ForwardRecord& forward : m_store->forwards())
            m_search_texts.emplace(forward.id, forward_search_text(forward, forward_host_name(*m_store, forward)));
    }

    const std::string prepared = prepare_forward_query(m_query.toStdString());
    // The joined texts cannot serve a query that holds their separator.
    const bool joined = prepared.find('\x1f') == std::string::npos;
    const auto matches = [&](const host::ForwardRecord& forward) {
        if (prepared.empty())
            return true;
        if (joined)
            return m_search_texts.at(forward.id).find(prepared) != std::string::npos;
        return forward_matches_prepared(forward, forward_host_name(*m_store, forward), prepared);
    };
    std::vector<host::ForwardId> visible;
    std::size_t kept_index = 0;  // kept rows before the current forward, in store order
    for (const host::ForwardRecord& forward : m_store->forwards()) {
        const bool kept = m_kept.contains(forward.id);
        if (!matches(forward)) {
            // A hidden row shows its record again when it comes back.
            if (kept && cause == Cause::Store)
                m_stale.insert(forward.id);
            if (kept)
                ++kept_index;
            continue;
        }
        ForwardRowWidget* row = kept_row(forward.id, kept_index);
        ++kept_index;
        visible.push_back(forward.id);
        if (cause == Cause::Store || !kept || m_stale.erase(forward.id) > 0)
            row->show_row(make_forward_row(forward, forward_host_name(*m_store, forward), *m_manager));
        else
            row->show_run_state(m_manager->status(forward.id), m_manager->notice(forward.id));
        row->set_selected(m_selected == forward.id);
    }

    const bool moved = visible != m_visible;
    m_visible = std::move(visible);
    m_visible_set = std::unordered_set<host::ForwardId>(m_visible.begin(), m_visible.end());
    if (moved) {
        ++m_layout_changes;
        // Rows change visibility inside a hidden container: one layout pass, not one per row.
        const bool shown = !m_rows->isHidden();
        m_rows->hide();
        for (const host::ForwardId id : m_kept_order)
            m_kept.at(id)->setVisible(m_visible_set.contains(id));
        if (shown)
            m_rows->show();
    }

    if (m_visible.empty()) {
        m_scroll->hide();
        show_empty_state();
    } else {
        if (m_empty) {
            drop_widget(m_empty);
            m_empty = nullptr;
            m_empty_kind.reset();
        }
        m_scroll->show();
    }
    update_spinner();
}

void ForwardPanel::show_empty_state()
{
    const EmptyState kind = empty_state(*m_store);
    if (m_empty && m_empty_kind == kind)
        return;
    if (m_empty)
        drop_widget(m_empty);
    m_empty_kind = kind;
    const ui::Theme& theme = ui::Kit::theme();
    m_empty = new QWidget(m_list);
    m_empty->setObjectName(QStringLiteral("forward-empty"));
    m_empty->installEventFilter(this);
    auto* column = new QVBoxLayout(m_empty);
    column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* icon = new QLabel(m_empty);
    icon->setObjectName(QStringLiteral("forward-empty-icon"));
    icon->setPixmap(ui::icon_pixmap("icons/arrow-left-right.svg", theme.muted_foreground, 32));
    column->addWidget(icon, 0, Qt::AlignHCenter);

    QString title;
    QString description;
    switch (kind) {
    case EmptyState::NoMatch:
        title = QStringLiteral("没有匹配的端口转发");
        break;
    case EmptyState::NoForwards:
        title = QStringLiteral("还没有端口转发");
        description = QStringLiteral("把本机的端口和服务器那一侧的网络接起来。");
        break;
    case EmptyState::NoHosts:
        title = QStringLiteral("还没有主机");
        description = QStringLiteral("端口转发经由一台主机的 SSH 连接，先新建主机。");
        break;
    }
    auto* heading = new QLabel(title, m_empty);
    heading->setObjectName(QStringLiteral("forward-empty-title"));
    column->addWidget(heading, 0, Qt::AlignHCenter);
    if (!description.isEmpty()) {
        auto* text = new QLabel(description, m_empty);
        text->setObjectName(QStringLiteral("forward-empty-text"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignHCenter);
        text->setProperty("textStyle", QStringLiteral("muted"));
        column->addWidget(text);
    }
    QPointer<QWidget> origin = m_dispatch;
    const auto add_button = [&](const char* id, const QString& label, auto action) {
        auto* button = new QPushButton(ui::icon("icons/plus.svg", theme.foreground), label, m_empty);
        button->setObjectName(QString::fromLatin1(id));
        connect(button, &QPushButton::clicked, button, [origin, action] {
            if (origin)
                ui::dispatch(action, origin);
        });
        column->addWidget(button, 0, Qt::AlignHCenter);
    };
    if (kind == EmptyState::NoForwards)
        add_button("forward-empty-new", QStringLiteral("新建端口转发…"), NewForward{});
    else if (kind == EmptyState::NoHosts)
        add_button("forward-empty-new-host", QStringLiteral("新建主机…"), NewHost{});
    m_list_layout->addWidget(m_empty);
    m_empty->show();
}

void ForwardPanel::update_spinner()
{
    const bool wanted = isVisible() && std::any_of(m_visible.begin(), m_visible.end(), [this](host::ForwardId id) {
                            return m_kept.at(id)->shows_spinner();
                        });
    if (wanted == m_spin_timer.isActive())
        return;
    if (!wanted) {
        m_spin_timer.stop();
        return;
    }
    m_spin_clock.start();
    m_spin_timer.start();
}

void ForwardPanel::turn_spinners()
{
    const qreal degrees = 360.0 * static_cast<qreal>(m_spin_clock.elapsed() % kSpinnerTurnMs) / kSpinnerTurnMs;
    for (const host::ForwardId id : m_visible)
        m_kept.at(id)->turn_spinner(degrees);
}

void ForwardPanel::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    m_selection_colour = selection_colour(theme.muted, theme.list_hover);
    for (const auto& [id, row] : m_kept)
        row->restyle();
    if (m_empty) {
        drop_widget(m_empty);
        m_empty = nullptr;
        m_empty_kind.reset();
        if (m_visible.empty())
            show_empty_state();
    }
}

QMenu* ForwardPanel::build_context_menu(QWidget* parent)
{
    const ui::Theme& theme = ui::Kit::theme();
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("forward-context-menu"));
    const auto add = [&](const char* icon_path, const QString& text, const ui::Action& action) {
        QAction* entry = ui::make_qaction(action, text, menu, m_dispatch);
        entry->setIcon(ui::icon(icon_path, theme.foreground));
        menu->addAction(entry);
    };
    const std::optional<host::ForwardId> target = *m_menu_target;
    const host::ForwardRecord* forward = target && m_store ? m_store->find_forward(*target) : nullptr;
    if (!forward || !m_manager) {
        add("icons/plus.svg", QStringLiteral("新建端口转发…"), NewForward{});
        return menu;
    }
    if (is_active(m_manager->status(forward->id)))
        add("icons/square.svg", QStringLiteral("停止"), StopForward(forward->id));
    else
        add("icons/play.svg", QStringLiteral("启动"), StartForward(forward->id));
    menu->addSeparator();
    add("icons/pencil.svg", QStringLiteral("编辑端口转发…"), EditForward(forward->id));
    menu->addSeparator();
    add("icons/trash.svg", QStringLiteral("删除"), DeleteForward(forward->id));
    return menu;
}

void ForwardPanel::show_context_menu(const QPoint& at)
{
    QMenu* menu = build_context_menu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_list->mapToGlobal(at));
}

}  // namespace quorvex::forward
