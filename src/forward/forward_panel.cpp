/*
 * Keeps a searchable list of port forwards in step with a store of records and a manager of run
 * states, and gives widgets only to the rows in view. Store changes and keystrokes go through
 * refresh(), which filters the forwards into m_visible; layout_rows() then turns heights into
 * positions and place_rows() binds widgets to them. A change of run state takes a shorter path,
 * on_display_changed(), and lays out again only when a height moved. The order matters: m_entries
 * has to match the store before row_of() is used, and m_heights and m_tops have to match m_visible
 * before place_rows() runs.
 */
#include "forward/forward_panel.h"

#include "forward/forward_row.h"
#include "forward/manager.h"
#include "host/store.h"
#include "shared/list_panel.h"
#include "shared/theme_follow.h"
#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/key_context.h"
#include "ui/kit.h"
#include "ui/text.h"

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

// With these two values a spinner moves about 15 degrees per frame: 33 ms of an 800 ms turn is 360
// * 33 / 800 = 14.85.
constexpr int kSpinnerTurnMs = 800;
constexpr int kSpinnerFrameMs = 33;
constexpr int kRowSpacing = 2;

// The widget has no parent afterwards and dies once control is back in the event loop, so a caller
// has to clear or overwrite its own pointer straight away.
void drop_widget(QWidget* widget)
{
    // Out of the tree at once; deleted later, as a click inside it may be running.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace

// The store, the manager and the dispatching widget are held as QPointers, which turn null when
// their object is destroyed; hence the null tests at the head of the methods that use them.
ForwardPanel::ForwardPanel(host::HostStore& store, ForwardManager& manager, QWidget* dispatch_origin,
                           QWidget* parent)
    : QWidget(parent), m_store(&store), m_manager(&manager), m_dispatch(dispatch_origin),
      m_menu_target(std::make_shared<std::optional<host::ForwardId>>())
{
    setObjectName(QStringLiteral("forward-panel"));
    ui::set_key_context(this, QStringLiteral("ForwardPanel"));
    const ui::Theme& theme = ui::Kit::theme();
    m_selection_colour = selection_colour(theme.muted, theme.list_hover);

    const shared::ListPanelFrame frame =
        shared::build_list_panel_frame(*this, *this, QStringLiteral("forward"), Quorvex::tr("搜索端口转发"));
    m_search = frame.search;
    m_list = frame.list;
    m_list_layout = frame.list_layout;
    m_scroll = frame.scroll;
    // The rows are placed by hand: the container is as tall as all of them,
    // and only those on screen are widgets.
    m_rows = new QWidget;
    m_rows->installEventFilter(this);
    m_scroll->setWidget(m_rows);
    // A child of m_rows, so it inherits the same font and style as the real rows and its heights
    // hold for them. The id 0 only fills the parameter; this row stays out of m_bound.
    m_measure = new ForwardRowWidget(*this, 0, m_rows);
    m_measure->setObjectName(QStringLiteral("forward-row-measure"));
    m_measure->hide();
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place_rows(false); });

    // Seeds the known ids, so that the first store change does not take the forwards already
    // present for new ones and move the selection.
    for (const host::ForwardRecord& forward : store.forwards())
        m_known_ids.insert(forward.id);
    connect(&store, &host::HostStore::changed, this, &ForwardPanel::on_store_changed);
    connect(&manager, &ForwardManager::forward_display_changed, this, &ForwardPanel::on_display_changed);
    connect(m_search, &QLineEdit::textChanged, this, &ForwardPanel::on_search_changed);
    connect(m_list, &QWidget::customContextMenuRequested, this, &ForwardPanel::show_context_menu);

    m_spin_timer.setInterval(kSpinnerFrameMs);
    connect(&m_spin_timer, &QTimer::timeout, this, &ForwardPanel::turn_spinners);
    shared::follow_theme(this, [this] { restyle(); });

    ui::on_action<SelectNextForward>(this, [this](const SelectNextForward&) { move_selection(true); });
    ui::on_action<SelectPreviousForward>(this, [this](const SelectPreviousForward&) { move_selection(false); });
    ui::on_action<ToggleSelectedForward>(this, [this](const ToggleSelectedForward&) { toggle_selected(); });
    // Comes last because it fills m_entries for the first time and measures rows, which needs the
    // measuring row, the list layout and the scroll area in place.
    refresh(Cause::Store);
}

ForwardPanel::~ForwardPanel() = default;

// Once the dispatching widget is gone the action is dropped without notice.
template <typename Action> void ForwardPanel::dispatch(const Action& action)
{
    if (m_dispatch)
        ui::dispatch(action, m_dispatch);
}

QToolButton* ForwardPanel::render_header(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("new-forward"));
    button->setIcon(ui::themed_icon("icons/plus.svg"));
    button->setToolTip(Quorvex::tr("新建端口转发…"));
    button->setAccessibleName(Quorvex::tr("新建端口转发…"));
    button->setAutoRaise(true);
    // The handler captures its own QPointer and not the panel: the button is given to another
    // parent and may outlive the panel.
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
    const auto found = m_bound.find(id);
    return found == m_bound.end() ? nullptr : found->second;
}

// A selection that is unset or filtered out counts as not found, so moving down starts at the
// first row and moving up at the last. The ends do not wrap: of three rows, next on index 2 stays
// at 2 and previous on index 0 stays at 0.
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
    // Has to come before the scroll. A row off screen has no widget for select() to mark; the
    // scroll binds one through place_rows(), which reads m_selected.
    select(m_visible[index]);
    const int half = m_heights[index] / 2;
    // Asks for the row's middle with half its height as margin, which brings in the whole row. A
    // row at top 100 with height 41 gives half 20, so y is 120 and the margin 21, covering 99 to
    // 141.
    m_scroll->ensureVisible(0, m_tops[index] + half, 0, half + 1);
}

// Touches at most two widgets, the old and the new selection, and only if they are on screen. An
// id without a widget is still remembered, and place_rows() marks its row when it comes into view.
void ForwardPanel::select(std::optional<host::ForwardId> id)
{
    if (m_selected == id)
        return;
    if (m_selected)
        if (ForwardRowWidget* row = row_widget(*m_selected))
            row->set_selected(false);
    m_selected = id;
    if (m_selected)
        if (ForwardRowWidget* row = row_widget(*m_selected))
            row->set_selected(true);
}

// Decides by the manager's state at this moment, unlike on_toggle_click(), which goes by what the
// row displayed.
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
    // A left click forgets the row of an earlier right press, so a menu asked for without a new
    // right press is not built for that old row.
    m_menu_target->reset();
    select(id);
    m_list->setFocus(Qt::MouseFocusReason);
    if (click_count == 2)
        toggle(id);
}

// Qt delivers the press before the context menu request, so the target is set by the time
// show_context_menu() builds the menu.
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
    if (event->type() == QEvent::Resize && watched == m_scroll->viewport()) {
        // A new width may change how wrapping status lines break; a new height what is on screen.
        if (m_scroll->viewport()->width() != m_measured_width)
            layout_rows();
        else
            place_rows(false);
    }
    // A press on the list's empty space: the next menu is for no forward.
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton || press->button() == Qt::RightButton)
            m_menu_target->reset();
    }
    // The filter only observes: the base class returns false, so the watched object still gets the
    // event.
    return QWidget::eventFilter(watched, event);
}

void ForwardPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange || !m_store || !m_manager)
        return;
    // Status lines and captions are formed from the run state, so they are
    // formed again in the new language; the wrapped ones are measured again.
    // A failure's text was formed where the forward failed and stays as it is.
    m_wrapped.clear();
    // refill() and not show_row(): the state itself has not changed, so show_row() would find
    // nothing new and keep the button caption and status line in the old language.
    for (auto& [id, row] : m_bound)
        row->refill(row_of(id));
    refresh(Cause::Store);
}

void ForwardPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    update_spinner();
}

void ForwardPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Stops the timer while the panel is hidden; showEvent() starts it again if a row on screen
    // still shows a spinner.
    update_spinner();
}

// Finds new forwards by comparing the store with the ids known from the last change. With 1 and 2
// known and a store of 1, 5, 2, 7, the search from the back meets 7 first and selects it. A
// selected forward that has left the store is deselected.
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
    // Replaced only after the search above, which reads the old set.
    m_known_ids = std::unordered_set<host::ForwardId>(ids.begin(), ids.end());
    // m_selected is set directly, without select(), as refresh() ends in place_rows(), which sets
    // the mark on each row in view.
    if (fresh != ids.rend())
        m_selected = *fresh;
    else if (m_selected && !m_known_ids.contains(*m_selected))
        m_selected.reset();
    refresh(Cause::Store);
}

void ForwardPanel::on_display_changed(host::ForwardId id)
{
    if (!m_store || !m_manager)
        return;
    // The store may have lost the forward already; its own change comes next.
    const auto entry = m_entries.find(id);
    // m_entries is rebuilt only in refresh(), so its index may be out of date here. If 1, 2, 3
    // loses its first forward, id 2 still points at index 1, which now holds 3; the id test
    // catches that and the size test catches an index past the end.
    if (entry == m_entries.end() || entry->second.store_index >= m_store->forwards().size() ||
        m_store->forwards()[entry->second.store_index].id != id)
        return;
    const ForwardRow row = row_of(id);
    // Done for forwards hidden by the query as well, so that their height is right when they match
    // again; only a shown one needs a new layout.
    const bool height_moved = update_height(row);
    if (ForwardRowWidget* widget = row_widget(id))
        widget->show_run_state(row.status, row.notice);
    if (height_moved && m_visible_set.contains(id))
        layout_rows();
    // Needed even without a new layout, since the changed state may have brought the first spinner
    // or ended the last one.
    update_spinner();
}

void ForwardPanel::on_search_changed(const QString& text)
{
    m_query = text;
    // A keystroke changes neither records nor run states, so the cached search texts and heights
    // are kept and only the filter runs again.
    refresh(Cause::Query);
}

// The id has to be in m_entries, as at() throws otherwise, and the stored index has to be current.
ForwardRow ForwardPanel::row_of(host::ForwardId id) const
{
    const host::ForwardRecord& forward = m_store->forwards()[m_entries.at(id).store_index];
    return make_forward_row(forward, forward_host_name(*m_store, forward), *m_manager);
}

// Fills the hidden row with the real content and asks its layout for the height at
// m_measured_width, so callers set that width first. If the layout gives no height for a width,
// the size hint is used.
int ForwardPanel::measure(const ForwardRow& row)
{
    m_measure->show_row(row);
    // Activation refreshes the nested layouts too: the wrapped line may have just appeared.
    m_measure->layout()->invalidate();
    m_measure->layout()->activate();
    // Until the first layout m_measured_width is -1 and heights are taken for a width of 1.
    // layout_rows() then sees a different width and measures every wrapped row again.
    const int width = std::max(1, m_measured_width);
    const int height = m_measure->hasHeightForWidth() ? m_measure->heightForWidth(width) : -1;
    return height > 0 ? height : m_measure->sizeHint().height();
}

// Absence from m_wrapped means a status line of one line, and such rows share one height.
int ForwardPanel::height_of(host::ForwardId id) const
{
    const auto found = m_wrapped.find(id);
    return found == m_wrapped.end() ? m_common_height : found->second.height;
}

// Measuring is the costly part, so it is done only when the wrapped text differs from the one last
// measured. The width is not compared here; layout_rows() measures again when that changes.
bool ForwardPanel::update_height(const ForwardRow& row)
{
    const int before = height_of(row.id);
    StatusLine line = status_line(row);
    if (!line.wraps) {
        m_wrapped.erase(row.id);
    } else if (const auto found = m_wrapped.find(row.id); found == m_wrapped.end() || found->second.text != line.text) {
        const int height = measure(row);
        m_wrapped.insert_or_assign(row.id, Measured{std::move(line.text), height});
    }
    return height_of(row.id) != before;
}

void ForwardPanel::layout_rows()
{
    const int width = m_scroll->viewport()->width();
    if (width != m_measured_width) {
        // Set before the calls below because measure() reads it.
        m_measured_width = width;
        // A stopped forward with short dummy texts gives the height used for every row whose
        // status line does not wrap.
        m_common_height = measure(ForwardRow{"-", "-", std::nullopt, status::Stopped{}, 0, host::ForwardKind::Local});
        for (auto& [id, measured] : m_wrapped)
            measured.height = measure(row_of(id));
    }
    m_heights.resize(m_visible.size());
    m_tops.resize(m_visible.size() + 1);
    // Heights of 40, 58 and 40 give tops 0, 42 and 102 and an end of 144; the container is 142
    // tall, as no gap follows the last row. An empty list would give -2, which max() turns into 0.
    int top = 0;
    for (std::size_t i = 0; i < m_visible.size(); ++i) {
        m_tops[i] = top;
        m_heights[i] = height_of(m_visible[i]);
        top += m_heights[i] + kRowSpacing;
    }
    m_tops[m_visible.size()] = top;
    // A smaller height can pull the scroll position back, which calls place_rows() from the scroll
    // bar's signal, so m_tops and m_heights have to be complete by now. The call below covers the
    // case where the position does not move.
    m_rows->setFixedHeight(std::max(0, top - kRowSpacing));
    place_rows(false);
}

// Works out the range of rows in view, keeps the widgets already bound to them and hands the
// others to the forwards coming in. Widgets are not deleted here but kept as spares, so their
// number follows the largest count seen at once.
void ForwardPanel::place_rows(bool refill)
{
    const int width = m_scroll->viewport()->width();
    const int view_top = m_scroll->verticalScrollBar()->value();
    const int view_bottom = view_top + m_scroll->viewport()->height();
    // The first row reaching into the view, then every row that starts above its bottom.
    std::size_t first = static_cast<std::size_t>(
        std::upper_bound(m_tops.begin(), m_tops.end() - (m_tops.empty() ? 0 : 1), view_top) - m_tops.begin());
    // The search found the first top past view_top, so the row before it is the one cut by the
    // edge. With tops 0, 42, 102 and view_top 50 it found 2, which gives 1; in a view 60 tall, 42
    // and 102 both lie above 110, so the loop ends with last at 3.
    first = first == 0 ? 0 : first - 1;
    std::size_t last = first;
    while (last < m_visible.size() && m_tops[last] < view_bottom)
        ++last;

    std::unordered_map<host::ForwardId, ForwardRowWidget*> next;
    std::vector<std::size_t> incoming;
    for (std::size_t i = first; i < last; ++i) {
        // extract() takes the pair out of m_bound without copying, so whatever is left after the
        // loop belongs to forwards that went out of view.
        if (auto kept = m_bound.extract(m_visible[i])) {
            if (refill)
                kept.mapped()->show_row(row_of(m_visible[i]));
            next.insert(std::move(kept));
        } else {
            incoming.push_back(i);
        }
    }
    std::vector<ForwardRowWidget*> leaving;
    leaving.reserve(m_bound.size());
    for (const auto& [id, row] : m_bound)
        leaving.push_back(row);
    for (const std::size_t i : incoming) {
        ForwardRowWidget* row = nullptr;
        // A row going out of view is preferred to a spare, since it is already shown and needs no
        // hide and show.
        if (!leaving.empty()) {
            row = leaving.back();
            leaving.pop_back();
        } else if (!m_spare.empty()) {
            row = m_spare.back();
            m_spare.pop_back();
        } else {
            row = new ForwardRowWidget(*this, m_visible[i], m_rows);
        }
        row->bind(m_visible[i]);
        row->show_row(row_of(m_visible[i]));
        next.emplace(m_visible[i], row);
    }
    for (ForwardRowWidget* row : leaving) {
        row->hide();
        m_spare.push_back(row);
    }
    for (std::size_t i = first; i < last; ++i) {
        ForwardRowWidget* row = next.at(m_visible[i]);
        row->setGeometry(0, m_tops[i], width, m_heights[i]);
        row->set_selected(m_selected == m_visible[i]);
        // Tests isHidden() and not isVisible(), which would be false for every row while the panel
        // itself is hidden.
        if (row->isHidden())
            row->show();
    }
    // Until here m_bound still pairs reused widgets with the forwards they showed before.
    m_bound = std::move(next);
    update_spinner();
}

// For a store change the steps build on each other: entries first, then the wrapped heights, which
// need row_of(), then the filter, which reads the search texts. A query change starts at the
// filter.
void ForwardPanel::refresh(Cause cause)
{
    if (!m_store || !m_manager)
        return;
    if (cause == Cause::Store) {
        m_entries.clear();
        const std::vector<host::ForwardRecord>& forwards = m_store->forwards();
        for (std::size_t i = 0; i < forwards.size(); ++i) {
            const host::ForwardRecord& forward = forwards[i];
            m_entries.insert_or_assign(forward.id,
                                       Entry{i, forward_search_text(forward, forward_host_name(*m_store, forward))});
        }
        // layout_rows() calls row_of() for each id in m_wrapped, and that throws for one no longer
        // in m_entries.
        std::erase_if(m_wrapped, [this](const auto& measured) { return !m_entries.contains(measured.first); });
        // Only a failure, a reconnect or a notice wraps; the others keep the common height.
        for (const host::ForwardRecord& forward : forwards) {
            // An empty subtitle is enough to ask whether the line wraps, which saves building a
            // whole row for each forward that does not.
            if (status_line(m_manager->status(forward.id), m_manager->notice(forward.id), {}).wraps)
                (void)update_height(row_of(forward.id));
            else
                m_wrapped.erase(forward.id);
        }
    }

    const std::string prepared = prepare_forward_query(m_query.toStdString());
    // The joined texts cannot serve a query that holds their separator.
    const bool joined = prepared.find('\x1f') == std::string::npos;
    std::vector<host::ForwardId> visible;
    for (const host::ForwardRecord& forward : m_store->forwards()) {
        const bool shown = prepared.empty() ||
                           (joined ? m_entries.at(forward.id).search_text.find(prepared) != std::string::npos
                                   : forward_matches_prepared(forward, forward_host_name(*m_store, forward), prepared));
        if (shown)
            visible.push_back(forward.id);
    }
    // The comparison covers order as well as content. A keystroke that leaves the same matches is
    // not counted as a change, and the list and its set are replaced together so they cannot
    // disagree.
    if (visible != m_visible) {
        ++m_layout_changes;
        m_visible = std::move(visible);
        m_visible_set = std::unordered_set<host::ForwardId>(m_visible.begin(), m_visible.end());
    }
    if (cause == Cause::Store) {
        // Rows that stay on screen show their records again.
        for (auto& [id, row] : m_bound)
            if (m_visible_set.contains(id))
                row->show_row(row_of(id));
    }
    layout_rows();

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
    // Keeps the present widget while the reason stays the same, so typing on in a query without
    // matches does not rebuild it.
    if (m_empty && m_empty_kind == kind)
        return;
    if (m_empty)
        drop_widget(m_empty);
    m_empty_kind = kind;
    shared::ListEmptyState state;
    state.name = QStringLiteral("forward");
    state.icon_path = "icons/arrow-left-right.svg";
    state.origin = m_dispatch;
    switch (kind) {
    case EmptyState::NoMatch:
        state.title = Quorvex::tr("没有匹配的端口转发");
        break;
    case EmptyState::NoForwards:
        state.title = Quorvex::tr("还没有端口转发");
        state.description = Quorvex::tr("把本机的端口和服务器那一侧的网络接起来。");
        state.buttons.push_back({QStringLiteral("forward-empty-new"), "icons/plus.svg",
                                 Quorvex::tr("新建端口转发…"), std::make_shared<NewForward>()});
        break;
    case EmptyState::NoHosts:
        state.title = Quorvex::tr("还没有主机");
        state.description = Quorvex::tr("端口转发经由一台主机的 SSH 连接，先新建主机。");
        state.buttons.push_back({QStringLiteral("forward-empty-new-host"), "icons/plus.svg",
                                 Quorvex::tr("新建主机…"), std::make_shared<NewHost>()});
        break;
    }
    m_empty = shared::build_list_empty_state(*m_list, *this, state);
    m_list_layout->addWidget(m_empty);
    m_empty->show();
}

// Acts only when the need changes. The clock therefore restarts with the first spinner, and one
// that joins later turns in step with the others.
void ForwardPanel::update_spinner()
{
    const bool wanted = isVisible() && std::any_of(m_bound.begin(), m_bound.end(),
                                                   [](const auto& bound) { return bound.second->shows_spinner(); });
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
    // Taken from the clock and not from a count of frames, so late ticks do not slow the turn.
    // After 1000 ms the remainder is 200, and 360 * 200 / 800 gives 90 degrees.
    const qreal degrees = 360.0 * static_cast<qreal>(m_spin_clock.elapsed() % kSpinnerTurnMs) / kSpinnerTurnMs;
    for (const auto& [id, row] : m_bound)
        row->turn_spinner(degrees);
}

void ForwardPanel::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    m_selection_colour = selection_colour(theme.muted, theme.list_hover);
    for (const auto& [id, row] : m_bound)
        row->restyle();
    // Spare rows are restyled too, since place_rows() may bring them back and filling them does
    // not renew every themed icon.
    for (ForwardRowWidget* row : m_spare)
        row->restyle();
    m_measure->restyle();
    // -1 matches no real width, so layout_rows() has to measure the common height and every
    // wrapped row again.
    m_measured_width = -1;  // fonts may have moved with the theme
    layout_rows();
    if (m_empty) {
        drop_widget(m_empty);
        // With the pointer null, show_empty_state() cannot take its early return and builds the
        // widget in the new theme.
        m_empty = nullptr;
        m_empty_kind.reset();
        if (m_visible.empty())
            show_empty_state();
    }
}

QMenu* ForwardPanel::build_context_menu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("forward-context-menu"));
    const auto add = [&](const char* icon_path, const QString& text, const ui::Action& action) {
        QAction* entry = ui::make_qaction(action, text, menu, m_dispatch);
        entry->setIcon(ui::themed_icon(icon_path));
        menu->addAction(entry);
    };
    const std::optional<host::ForwardId> target = *m_menu_target;
    // The target may have been deleted since the press, so it is looked up again; without a record
    // the menu offers only the creation of a new forward.
    const host::ForwardRecord* forward = target && m_store ? m_store->find_forward(*target) : nullptr;
    if (!forward || !m_manager) {
        add("icons/plus.svg", Quorvex::tr("新建端口转发…"), NewForward{});
        return menu;
    }
    // The state is read when the menu is built, and each action carries the id, so a later change
    // of the menu target does not redirect an open menu.
    if (is_active(m_manager->status(forward->id)))
        add("icons/square.svg", Quorvex::tr("停止"), StopForward(forward->id));
    else
        add("icons/play.svg", Quorvex::tr("启动"), StartForward(forward->id));
    menu->addSeparator();
    add("icons/pencil.svg", Quorvex::tr("编辑端口转发…"), EditForward(forward->id));
    menu->addSeparator();
    add("icons/trash.svg", Quorvex::tr("删除"), DeleteForward(forward->id));
    return menu;
}

void ForwardPanel::show_context_menu(const QPoint& at)
{
    QMenu* menu = build_context_menu(this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_list->mapToGlobal(at));
}

}  // namespace quorvex::forward
