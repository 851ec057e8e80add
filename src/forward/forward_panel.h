#pragma once

// ForwardPanel: the port-forward list of the left dock. A search field over
// the store's forwards, one row per forward with its run state from the
// forward manager, keyboard selection in the key context "ForwardPanel", a
// context menu, a header button and the empty states. The panel changes no
// record and starts nothing: every command is an action dispatched from the
// workspace's widget, whose handlers carry it out.
//
// Rows are kept by forward id and refilled in place. A manager notification
// (every connection count of every running forward, four times a second)
// compares each shown row's state and redraws what moved; a store change or a keystroke shows and
// hides the kept rows (they stay in store order) and builds only those seen
// for the first time. One timer turns every visible spinner and runs only
// while one is shown.
//
// The sidebar embeds it as
//   auto* panel = new ForwardPanel(store, manager, workspace_widget);
//   sidebar->set_panel(SidebarMode::Forwards,
//                      {panel, panel->render_header(), panel->list_area(), [panel] { panel->focus_search(); }});
//
// Main thread only.

#include "forward/forward_rules.h"
#include "host/records.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QLineEdit;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quorvex::host {
class HostStore;
}

namespace quorvex::forward {

class ForwardManager;
class ForwardRowWidget;

class ForwardPanel : public QWidget
{
    Q_OBJECT

public:
    // Actions go out from `dispatch_origin` (the workspace).
    ForwardPanel(host::HostStore& store, ForwardManager& manager, QWidget* dispatch_origin,
                 QWidget* parent = nullptr);
    ~ForwardPanel() override;

    // The header button "new-forward" (dispatches quorvex::NewForward).
    QToolButton* render_header(QWidget* parent = nullptr);
    void focus_search();

    std::optional<host::ForwardId> selected() const { return m_selected; }
    const QString& query() const { return m_query; }
    // The rows the panel shows, built afresh.
    std::vector<ForwardRow> visible_rows() const;
    void move_selection(bool next);

    // The context menu for the current menu target, built anew each time.
    QMenu* build_context_menu(QWidget* parent);
    std::optional<host::ForwardId> menu_target() const { return *m_menu_target; }

    QLineEdit* search_input() const { return m_search; }
    // "forward-list": takes the focus on clicks; the sidebar focuses it.
    QWidget* list_area() const { return m_list; }
    // The row of a visible forward, else null.
    ForwardRowWidget* row_widget(host::ForwardId id) const;
    const QColor& selection_background() const { return m_selection_colour; }
    // How often the set or order of shown rows changed (for benchmarks and tests).
    std::uint64_t layout_changes() const { return m_layout_changes; }
    bool is_spinning() const { return m_spin_timer.isActive(); }

    // Row events.
    void on_row_click(host::ForwardId id, int click_count);
    void on_row_right_press(host::ForwardId id);
    void on_toggle_click(host::ForwardId id, bool shown_active);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void on_store_changed();
    void on_manager_changed();
    void on_search_changed(const QString& text);
    void toggle(host::ForwardId id);
    void toggle_selected();
    void select(std::optional<host::ForwardId> id);
    // Shows the rows the query matches, in store order. After a store change
    // every shown row is refilled; after a keystroke only their states are.
    enum class Cause { Store, Query };
    void refresh(Cause cause);
    ForwardRowWidget* kept_row(host::ForwardId id, std::size_t store_index);
    void show_empty_state();
    void update_spinner();
    void turn_spinners();
    void restyle();
    void show_context_menu(const QPoint& at);
    template <typename Action> void dispatch(const Action& action);

    QPointer<host::HostStore> m_store;
    QPointer<ForwardManager> m_manager;
    QPointer<QWidget> m_dispatch;
    std::optional<host::ForwardId> m_selected;
    QString m_query;
    std::unordered_set<host::ForwardId> m_known_ids;
    // Shared with the row handlers and the menu builder.
    std::shared_ptr<std::optional<host::ForwardId>> m_menu_target;

    QLineEdit* m_search = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_list_layout = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rows_layout = nullptr;
    QWidget* m_empty = nullptr;
    std::optional<EmptyState> m_empty_kind;
    // Rows built so far, by id; the layout holds them in store order.
    std::unordered_map<host::ForwardId, ForwardRowWidget*> m_kept;
    std::vector<host::ForwardId> m_kept_order;
    std::vector<host::ForwardId> m_visible;
    std::unordered_set<host::ForwardId> m_visible_set;
    // forward_search_text of every forward, rebuilt at each store change.
    std::unordered_map<host::ForwardId, std::string> m_search_texts;
    // Hidden rows whose record changed since they were filled.
    std::unordered_set<host::ForwardId> m_stale;
    std::uint64_t m_layout_changes = 0;
    QColor m_selection_colour;
    QTimer m_spin_timer;
    QElapsedTimer m_spin_clock;
};

}  // namespace quorvex::forward
