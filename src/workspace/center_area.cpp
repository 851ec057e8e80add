/*
 * Arranges tabs in groups side by side in one splitter and keeps their headers and toolbars in
 * step with the panels. CenterArea wraps each TabGroup in a frame, adds new panels to the group
 * that last showed one, and drops emptied groups as long as another remains. Groups report upwards
 * by signals: a shown panel is noted and passed on, while a zoom click is just a request that
 * takes effect through set_zoomed. Inside a group, layout events of the tab bar lead to header
 * sizing at once and to the overflow check on the next turn of the event loop.
 */
#include "workspace/center_area.h"

#include "shared/closable_tab.h"
#include "shared/theme_follow.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"
#include "workspace/center_tab.h"
#include "workspace/dock_skin.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QRegion>
#include <QSplitter>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvex::workspace {
namespace {

// A tab's header: the panel's title element and, when it has one, its
// suffix. Built once per stay in a group and updated in place: the title's
// menu, or the tab bar's drop-down, may be open while the title changes.
class TabHeader final : public QWidget
{
public:
    explicit TabHeader(CenterTabPanel* panel)
    {
        setObjectName(QStringLiteral("tab-header"));
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(10, 0, 6, 0);
        m_row->setSpacing(qRound(ui::Kit::theme().rem(0.25)));
        m_title = panel->build_title();
        m_row->addWidget(m_title);
        set_suffix(panel->build_title_suffix());
    }

    // The title widget stays and takes new texts; the suffix is built anew each time and replaces
    // the old one.
    void refresh(CenterTabPanel* panel)
    {
        panel->update_title(m_title);
        set_suffix(panel->build_title_suffix());
    }

private:
    void set_suffix(QWidget* suffix)
    {
        // The suffix (a latency label) reads with the title: before its close button.
        if (auto* closable = qobject_cast<shared::ClosableTabTitle*>(m_title)) {
            closable->set_suffix(suffix);
            return;
        }
        // Losing its parent takes the old suffix out of the row at once. Its deletion waits for
        // the event loop, so an event it is still handling can finish.
        if (m_suffix) {
            m_suffix->hide();
            m_suffix->setParent(nullptr);
            m_suffix->deleteLater();
        }
        m_suffix = suffix;
        if (suffix)
            m_row->addWidget(suffix);
    }

    QHBoxLayout* m_row;
    QWidget* m_title;
    QPointer<QWidget> m_suffix;
};

// Relies on make_group, which creates the group as a direct child of its frame.
QFrame* frame_of(TabGroup* group)
{
    return qobject_cast<QFrame*>(group->parentWidget());
}

} // namespace

TabGroup::TabGroup(QWidget* parent) : QTabWidget(parent)
{
    setObjectName(QStringLiteral("tab-group"));
    setDocumentMode(true);
    setMovable(true);
    tabBar()->setExpanding(false);
    tabBar()->setDrawBase(false);
    // The header element carries its own spacing; the tab adds little around it.
    tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 6px 0px 6px 0px; }"));
    auto* corner = new QWidget(this);
    auto* corner_row = new QHBoxLayout(corner);
    corner_row->setContentsMargins(0, 0, 0, 0);
    corner_row->setSpacing(0);
    m_all_tabs = new QToolButton(corner);
    m_all_tabs->setObjectName(QStringLiteral("all-tabs"));
    m_all_tabs->setAutoRaise(true);
    m_all_tabs->setToolTip(Quorvex::tr("全部标签"));
    m_all_tabs->setAccessibleName(Quorvex::tr("全部标签"));
    m_all_tabs->hide();
    connect(m_all_tabs, &QToolButton::clicked, this, &TabGroup::show_all_tabs_menu);
    corner_row->addWidget(m_all_tabs);
    // A widget of its own inside the corner: rebuild_toolbar empties this one's layout, and the
    // all-tabs button beside it has to survive that.
    m_corner = new QWidget(corner);
    m_corner->setObjectName(QStringLiteral("tab-toolbar"));
    auto* row = new QHBoxLayout(m_corner);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(2);
    corner_row->addWidget(m_corner);
    setCornerWidget(corner, Qt::TopRightCorner);

    // Lets eventFilter see the bar's layout requests and size changes.
    tabBar()->installEventFilter(this);
    // The toolbar's icons are tinted for the theme in effect.
    shared::follow_theme(this, [this] {
        rebuild_toolbar();
        m_all_tabs->setIcon(ui::themed_icon("icons/ellipsis.svg", ui::IconTone::Muted));
    });
    m_all_tabs->setIcon(ui::themed_icon("icons/ellipsis.svg", ui::IconTone::Muted));
    // The toolbar belongs to the current panel, so it changes with it. When the last tab goes
    // there is no current panel, and no panel_shown is sent.
    connect(this, &QTabWidget::currentChanged, this, [this](int) {
        rebuild_toolbar();
        if (CenterTabPanel* panel = current_panel())
            Q_EMIT panel_shown(panel);
    });
}

void TabGroup::add_panel(CenterTabPanel* panel)
{
    // The tab text stays empty because the header widget shows the title. Qt makes a group's first
    // tab current inside addTab, so panel_shown goes out here for that one; for later tabs it
    // follows from setCurrentIndex.
    const int index = addTab(panel, QString());
    // The function captures this group, so remove_panel has to clear it when the panel leaves.
    panel->set_place_source([this, panel] { return place_of(panel); });
    refresh_title(panel);
    setCurrentIndex(index);
}

void TabGroup::remove_panel(CenterTabPanel* panel)
{
    const int index = indexOf(panel);
    if (index < 0)
        return;
    // The header is detached before its tab goes and deleted from the event loop, so a click
    // inside it that led here can finish.
    if (QWidget* header = tabBar()->tabButton(index, QTabBar::LeftSide)) {
        tabBar()->setTabButton(index, QTabBar::LeftSide, nullptr);
        header->hide();
        header->deleteLater();
    }
    panel->set_place_source({});
    removeTab(index);
    // removeTab does not delete the page. The panel leaves without a parent, and the caller
    // decides what becomes of it; split hands it to a new group.
    panel->setParent(nullptr);
}

std::vector<CenterTabPanel*> TabGroup::panels() const
{
    std::vector<CenterTabPanel*> out;
    for (int i = 0; i < count(); ++i) {
        if (auto* panel = qobject_cast<CenterTabPanel*>(widget(i)))
            out.push_back(panel);
    }
    return out;
}

CenterTabPanel* TabGroup::current_panel() const
{
    return qobject_cast<CenterTabPanel*>(currentWidget());
}

// Index and count, so the second of three tabs gives {1, 3}; nothing for a panel that is not in
// this group. The const_cast serves the lookup alone.
std::optional<shared::TabPlace> TabGroup::place_of(const CenterTabPanel* panel) const
{
    const int index = indexOf(const_cast<CenterTabPanel*>(panel));
    if (index < 0)
        return std::nullopt;
    return shared::TabPlace{static_cast<std::size_t>(index), static_cast<std::size_t>(count())};
}

QWidget* TabGroup::header_of(const CenterTabPanel* panel) const
{
    const int index = indexOf(const_cast<CenterTabPanel*>(panel));
    return index < 0 ? nullptr : tabBar()->tabButton(index, QTabBar::LeftSide);
}

void TabGroup::refresh_title(CenterTabPanel* panel)
{
    const int index = indexOf(panel);
    if (index < 0)
        return;
    // TabHeader declares no Q_OBJECT, so qobject_cast cannot recognise it. The first call for a
    // tab creates the header; later ones update it in place, which keeps an open menu of the title
    // alive.
    auto* header = dynamic_cast<TabHeader*>(tabBar()->tabButton(index, QTabBar::LeftSide));
    if (!header) {
        header = new TabHeader(panel);
        header->installEventFilter(this);  // the bar moves it as its tabs scroll
        tabBar()->setTabButton(index, QTabBar::LeftSide, header);
        return;
    }
    header->refresh(panel);
}

void TabGroup::fit_headers()
{
    // The bar sizes each tab from its header's current size, and only when
    // it lays its tabs out: a header whose texts changed in place takes its
    // new size here and has the bar lay out again.
    bool resized = false;
    for (int i = 0; i < count(); ++i) {
        QWidget* header = tabBar()->tabButton(i, QTabBar::LeftSide);
        // Touches just the headers whose size is off, so a pass that finds nothing to change does
        // not start another layout.
        if (header && header->size() != header->sizeHint()) {
            header->resize(header->sizeHint());
            resized = true;
        }
    }
    if (resized && count() > 0)
        tabBar()->setTabText(0, tabBar()->tabText(0)); // lays out every tab
}

bool TabGroup::eventFilter(QObject* watched, QEvent* event)
{
    // A header's layout that took in new texts tells its parent, the bar;
    // the bar's width follows the window and the corner.
    if (watched == tabBar() && event->type() == QEvent::LayoutRequest)
        fit_headers();
    // The filter runs before the bar has handled the event, so measuring now could see old widths.
    // The group is the timer's context, so the call is dropped if the group is destroyed first.
    if (watched == tabBar() && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize))
        QTimer::singleShot(0, this, [this] { update_overflow(); });
    // The parent test separates headers from the bar, whose parent is the group. A move or resize
    // event arrives with the new geometry already in place.
    if (auto* header = qobject_cast<QWidget*>(watched);
        header && header->parentWidget() == tabBar() && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        clip_header(header);
    return QTabWidget::eventFilter(watched, event);
}

// Compares the width the tabs ask for with what the bar has: 900 wanted in 700 is an overflow. A
// single tab does not count, as there would be nothing to choose from.
bool TabGroup::overflows() const
{
    return count() > 1 && tabBar()->sizeHint().width() > tabBar()->width();
}

void TabGroup::update_overflow()
{
    const bool shown = overflows();
    // isVisibleTo gives the button's own state even while the group is hidden, as it is when
    // another group is zoomed.
    if (m_all_tabs->isVisibleTo(this) != shown)
        m_all_tabs->setVisible(shown);
    for (int i = 0; i < count(); ++i)
        if (QWidget* header = tabBar()->tabButton(i, QTabBar::LeftSide))
            clip_header(header);
}

// Cuts off the part of a header that would be drawn over the scroll arrows. With an arrow at x
// 560, a header from 500 to 599 keeps its first 60 pixels, and one starting at 580 keeps none.
void TabGroup::clip_header(QWidget* header) const
{
    // The bar's own scroll arrows are its only direct tool-button children;
    // they sit at its right end, above whatever tab runs under them.
    int edge = tabBar()->width();
    for (const QToolButton* arrow : tabBar()->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        if (arrow->isVisibleTo(tabBar()))
            edge = std::min(edge, arrow->x());
    const QRect place = header->geometry();
    // right() is the last pixel inside, so a header ending at 559 still fits before an edge at
    // 560.
    if (place.right() < edge) {
        if (!header->mask().isEmpty())
            header->clearMask();
        return;
    }
    const int kept = edge - place.left();
    // An empty mask would mean none: a header wholly under the arrows keeps a spot outside itself.
    header->setMask(kept > 0 ? QRegion(0, 0, kept, place.height()) : QRegion(-1, -1, 1, 1));
}

void TabGroup::show_all_tabs_menu()
{
    // Every tab of the group in bar order, the shown one checked; a popup
    // owned by the group, like the drop-down.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("all-tabs-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (CenterTabPanel* panel : panels()) {
        // Takes the text from the header's title element where there is one, so the menu reads
        // like the tab; otherwise the panel supplies it.
        const auto* title = qobject_cast<shared::ClosableTabTitle*>(
            header_of(panel) ? header_of(panel)->findChild<shared::ClosableTabTitle*>() : nullptr);
        QAction* item = menu->addAction(title ? title->title() : panel->shown_title());
        item->setCheckable(true);
        item->setChecked(panel == current_panel());
        // The panel may be closed or moved to another group while the menu is open; choosing its
        // entry then does nothing.
        connect(item, &QAction::triggered, this, [this, target = QPointer<CenterTabPanel>(panel)] {
            if (target && indexOf(target) >= 0)
                setCurrentWidget(target);
        });
    }
    menu->popup(m_all_tabs->mapToGlobal(QPoint(0, m_all_tabs->height())));
}

// Qt calls this inside addTab, before refresh_title has set the header, so the check waits until
// the tab has its real width.
void TabGroup::tabInserted(int index)
{
    QTabWidget::tabInserted(index);
    QTimer::singleShot(0, this, [this] { update_overflow(); });
}

void TabGroup::tabRemoved(int index)
{
    QTabWidget::tabRemoved(index);
    QTimer::singleShot(0, this, [this] { update_overflow(); });
}

// Builds the whole toolbar again: the panel's own buttons first, then zoom and the tab menu.
void TabGroup::rebuild_toolbar()
{
    auto* row = static_cast<QHBoxLayout*>(m_corner->layout());
    // The old buttons remain children of the corner until the event loop deletes them, so they are
    // hidden at once. takeAt hands over the layout item, which has to be deleted separately.
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    CenterTabPanel* panel = current_panel();
    if (!panel) {
        m_corner->adjustSize();
        return;
    }
    // These widgets are deleted at the next rebuild, so a panel has to supply new ones each time.
    for (QWidget* button : panel->build_toolbar(m_corner))
        row->addWidget(button);
    auto* zoom = new QToolButton(m_corner);
    zoom->setObjectName(QStringLiteral("dock-zoom"));
    zoom->setAutoRaise(true);
    zoom->setCheckable(true);
    zoom->setChecked(m_zoomed);
    zoom->setIcon(ui::themed_icon(m_zoomed ? "icons/minimize-2.svg" : "icons/maximize-2.svg", ui::IconTone::Muted));
    const QString zoom_text = m_zoomed ? Quorvex::tr("还原（Shift+Esc）") : Quorvex::tr("最大化（Shift+Esc）");
    zoom->setToolTip(zoom_text);
    zoom->setAccessibleName(zoom_text);
    // Queued: the click's own button goes with the toolbar it rebuilds.
    connect(zoom, &QToolButton::clicked, this, [this] { Q_EMIT zoom_toggled(); }, Qt::QueuedConnection);
    row->addWidget(zoom);
    auto* menu_button = new QToolButton(m_corner);
    menu_button->setObjectName(QStringLiteral("tab-menu"));
    menu_button->setAutoRaise(true);
    menu_button->setIcon(ui::themed_icon("icons/chevron-down.svg", ui::IconTone::Muted));
    menu_button->setToolTip(Quorvex::tr("标签菜单"));
    // The drop-down takes a fresh snapshot each time it opens. It belongs to
    // the group, not to the button: the toolbar is rebuilt while it may be
    // open. A popup, not a nested event loop, so no frame waits on it.
    connect(menu_button, &QToolButton::clicked, menu_button, [this, menu_button, panel] {
        // The bare panel pointer belongs to a button that is replaced whenever the current panel
        // changes.
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("tab-menu-popup"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        panel->fill_menu(*menu);
        // The entries are about this panel, so the menu closes when the panel is destroyed.
        connect(panel, &QObject::destroyed, menu, &QMenu::close);
        menu->popup(menu_button->mapToGlobal(QPoint(0, menu_button->height())));
    });
    row->addWidget(menu_button);
    m_corner->adjustSize();
    m_corner->show();
}

// The early return keeps set_zoomed, which calls this on all groups, from rebuilding toolbars
// whose state stays the same.
void TabGroup::set_zoomed_state(bool zoomed)
{
    if (m_zoomed == zoomed)
        return;
    m_zoomed = zoomed;
    rebuild_toolbar();
}

CenterArea::CenterArea(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("center-tabs"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("center-splitter"));
    m_splitter->setChildrenCollapsible(false);
    column->addWidget(m_splitter);
    // The area starts with one empty group, and drop_empty_groups leaves at least one, which the
    // groups().front() calls depend on.
    m_last_group = make_group();
}

TabGroup* CenterArea::make_group()
{
    // Read before the frame is created, so it is the position the frame takes at the end: 0 for
    // the first, 1 for the next.
    const int index = m_splitter->count();
    QFrame* frame = DockSkin::make_split_frame(index, m_splitter);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    auto* group = new TabGroup(frame);
    column->addWidget(group);
    m_splitter->addWidget(frame);
    // The group that last showed a panel becomes the target of the next add_panel.
    connect(group, &TabGroup::panel_shown, this, [this, group](CenterTabPanel* panel) {
        m_last_group = group;
        Q_EMIT panel_shown(panel);
    });
    // Dragging a tab changes the order without adding or removing a panel, so it is reported from
    // here.
    connect(group->tabBar(), &QTabBar::tabMoved, this, [this] { Q_EMIT layout_changed(); });
    connect(group, &TabGroup::zoom_toggled, this, [this, group] { Q_EMIT zoom_requested(group); });
    return group;
}

void CenterArea::add_panel(CenterTabPanel* panel)
{
    if (!m_last_group)
        m_last_group = groups().front();
    m_last_group->add_panel(panel);
    Q_EMIT layout_changed();
}

// A panel that is in no group changes nothing and sends no signal.
void CenterArea::remove_panel(CenterTabPanel* panel)
{
    TabGroup* group = group_of(panel);
    if (!group)
        return;
    group->remove_panel(panel);
    drop_empty_groups();
    Q_EMIT layout_changed();
}

TabGroup* CenterArea::group_of(const CenterTabPanel* panel) const
{
    for (TabGroup* group : groups()) {
        if (group->indexOf(const_cast<CenterTabPanel*>(panel)) >= 0)
            return group;
    }
    return nullptr;
}

// Lists the groups in splitter order, including those hidden by a zoom. The search stops at the
// frame's direct children, so it does not descend into the panels.
std::vector<TabGroup*> CenterArea::groups() const
{
    std::vector<TabGroup*> out;
    for (int i = 0; i < m_splitter->count(); ++i) {
        if (auto* group = m_splitter->widget(i)->findChild<TabGroup*>(QString(), Qt::FindDirectChildrenOnly))
            out.push_back(group);
    }
    return out;
}

bool CenterArea::has_tabs() const
{
    for (TabGroup* group : groups()) {
        if (group->count() > 0)
            return true;
    }
    return false;
}

// Moves the panel into a new group at the end of the splitter, not next to the one it came from.
// Returns null for a panel that is in no group.
TabGroup* CenterArea::split(CenterTabPanel* panel, Qt::Orientation orientation)
{
    TabGroup* from = group_of(panel);
    if (!from)
        return nullptr;
    // Ends a zoom first, so that frames it had hidden are visible again beside the new one.
    set_zoomed(nullptr);
    // There is one splitter for all groups, so this turns the existing ones to the new direction
    // too.
    m_splitter->setOrientation(orientation);
    from->remove_panel(panel);
    TabGroup* group = make_group();
    group->add_panel(panel);
    m_last_group = group;
    // Comes after the new group has its tab, so that group stays. If the panel was the only one in
    // its old group, the old group goes, and the split ends with as many groups as before.
    drop_empty_groups();
    Q_EMIT layout_changed();
    return group;
}

// Null ends the zoom and shows all frames. With groups A, B and C, zooming B hides A and C and
// marks B alone as zoomed.
void CenterArea::set_zoomed(TabGroup* group)
{
    m_zoomed = group;
    for (TabGroup* each : groups()) {
        frame_of(each)->setVisible(!group || each == group);
        each->set_zoomed_state(each == group);
    }
}

// Keeps the changes of current tab during teardown from being reported or rebuilding toolbars. The
// bars are blocked separately because tabMoved comes straight from them, and blocking a group does
// not block its children.
void CenterArea::shut_down()
{
    blockSignals(true);
    for (TabGroup* group : groups()) {
        group->blockSignals(true);
        group->tabBar()->blockSignals(true);
    }
}

void CenterArea::drop_empty_groups()
{
    auto all = groups();
    for (TabGroup* group : all) {
        // Counts afresh on each turn, since dropped frames have left the splitter by then. Of
        // three empty groups the first two go and the third stays.
        if (group->count() > 0 || groups().size() <= 1)
            continue;
        QFrame* frame = frame_of(group);
        // Both pointers are cleared before the frame goes, so neither is left pointing at a
        // deleted group; ending the zoom also brings the other frames back.
        if (m_last_group == group)
            m_last_group = nullptr;
        if (m_zoomed == group)
            set_zoomed(nullptr);
        frame->hide();
        // Takes the frame out of the splitter at once, so the next groups() no longer finds it.
        // The deletion waits because a signal from this group may still be running.
        frame->setParent(nullptr);
        frame->deleteLater();
    }
    if (!m_last_group)
        m_last_group = groups().front();
    renumber_frames();
}

// Dropping a frame shifts those after it: without frame 1 of 0, 1 and 2, the last one has to
// become 1.
void CenterArea::renumber_frames()
{
    for (int i = 0; i < m_splitter->count(); ++i) {
        if (auto* frame = qobject_cast<QFrame*>(m_splitter->widget(i)))
            DockSkin::set_split_index(frame, i);
    }
}

} // namespace quorvex::workspace
