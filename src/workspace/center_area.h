#pragma once

// The centre tab area: a splitter of tab groups, each group a tab bar over
// its panels. A tab's header is the panel's own title element (updated in
// place when the panel says its title changed); the right end of the bar holds the
// shown panel's toolbar buttons and the drop-down menu of its tab, and, while
// the tabs do not fit, a button whose menu lists them all. A group
// that loses its last tab is removed unless it is the only one. Main thread
// only.

#include "shared/tab_menus.h"

#include <QTabWidget>
#include <QWidget>

#include <optional>
#include <vector>

class QSplitter;
class QToolButton;

namespace quorvex::workspace {

class CenterTabPanel;

class TabGroup : public QTabWidget
{
    Q_OBJECT

public:
    explicit TabGroup(QWidget* parent = nullptr);

    void add_panel(CenterTabPanel* panel); // appended and shown
    void remove_panel(CenterTabPanel* panel);
    // In tab-bar order.
    std::vector<CenterTabPanel*> panels() const;
    CenterTabPanel* current_panel() const;
    std::optional<shared::TabPlace> place_of(const CenterTabPanel* panel) const;
    // Builds the tab's header on the first call, updates it in place after.
    void refresh_title(CenterTabPanel* panel);
    void rebuild_toolbar();
    // The header element of a panel's tab.
    QWidget* header_of(const CenterTabPanel* panel) const;

    // The tabs do not fit the bar: the "all-tabs" button lists them all.
    bool overflows() const;

    // The "dock-zoom" control at the bar's right end shows whether this
    // group fills the dock; a click asks for the other state.
    void set_zoomed_state(bool zoomed);

Q_SIGNALS:
    void panel_shown(quorvex::workspace::CenterTabPanel* panel);
    void zoom_toggled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void tabInserted(int index) override;
    void tabRemoved(int index) override;

private:
    void fit_headers();
    void update_overflow();
    // Cuts a tab's header at the bar's scroll arrows, which it must not show through.
    void clip_header(QWidget* header) const;
    void show_all_tabs_menu();

    QWidget* m_corner;
    QToolButton* m_all_tabs;
    bool m_zoomed = false;
};

class CenterArea : public QWidget
{
    Q_OBJECT

public:
    explicit CenterArea(QWidget* parent = nullptr);

    // Into the group that was used last.
    void add_panel(CenterTabPanel* panel);
    void remove_panel(CenterTabPanel* panel);
    TabGroup* group_of(const CenterTabPanel* panel) const;
    std::vector<TabGroup*> groups() const;
    bool has_tabs() const;
    // Moves the panel into a new group beside its own.
    TabGroup* split(CenterTabPanel* panel, Qt::Orientation orientation = Qt::Horizontal);
    // Before the panels are destroyed: no more signals, no more rebuilding.
    void shut_down();
    // Dock zoom: only that group's frame is shown (null shows them all). A
    // split, or the group going, ends it.
    void set_zoomed(TabGroup* group);
    TabGroup* zoomed() const { return m_zoomed; }

Q_SIGNALS:
    void layout_changed();
    void panel_shown(quorvex::workspace::CenterTabPanel* panel);
    // A group's zoom control was clicked.
    void zoom_requested(quorvex::workspace::TabGroup* group);

private:
    TabGroup* make_group();
    void drop_empty_groups();
    void renumber_frames();

    QSplitter* m_splitter;
    TabGroup* m_last_group = nullptr;
    TabGroup* m_zoomed = nullptr;
};

} // namespace quorvex::workspace
