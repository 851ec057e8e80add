#pragma once

// ForwardPanel: the port-forward list of the left dock. A search field over
// the store's forwards, one row per forward with its run state from the
// forward manager, keyboard selection in the key context "ForwardPanel", a
// context menu, a header button and the empty states. The panel changes no
// record and starts nothing: every command is an action dispatched from the
// workspace's widget, whose handlers carry it out.
//
// Only the rows on screen are widgets: each is kept by forward id while its
// forward stays on screen and refilled in place, and a row that scrolls or
// filters away is bound to a forward coming in. A keystroke therefore
// matches the cached search texts of every forward but touches at most a
// screenful of widgets. A forward's display change (its state, connection
// count or notice, four times a second while it runs) refills its own row
// only; the rows move only when a height changes (a status line that wraps
// or stops wrapping). One timer turns every spinner on screen and runs only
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
    // The row of a forward on screen, else null.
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
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void on_store_changed();
    void on_display_changed(host::ForwardId id);
    void on_search_changed(const QString& text);
    void toggle(host::ForwardId id);
    void toggle_selected();
    void select(std::optional<host::ForwardId> id);
    // Shows the rows the query matches, in store order. After a store change
    // every row on screen is refilled; after a keystroke only the ones that
    // come on screen are.
    enum class Cause { Store, Query };
    void refresh(Cause cause);
    ForwardRow row_of(host::ForwardId id) const;
    // A row's height at the list's width: the common one, or the measured
    // one of a status line that wraps (kept with the text it was measured for).
    int measure(const ForwardRow& row);
    int height_of(host::ForwardId id) const;
    // Whether the row's height moved.
    bool update_height(const ForwardRow& row);
    // Heights and tops of the shown rows, then place_rows().
    void layout_rows();
    // Binds a widget to every forward on screen and places it; `refill`
    // refills the rows that stay.
    void place_rows(bool refill);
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
    QWidget* m_empty = nullptr;
    std::optional<EmptyState> m_empty_kind;
    // Every forward of the store: its place and the lower-cased texts a search looks at.
    struct Entry {
        std::size_t store_index = 0;
        std::string search_text;
    };
    std::unordered_map<host::ForwardId, Entry> m_entries;
    // The forwards the query shows, with their heights and tops (one more: the end).
    std::vector<host::ForwardId> m_visible;
    std::unordered_set<host::ForwardId> m_visible_set;
    std::vector<int> m_heights;
    std::vector<int> m_tops;
    // Heights of the rows whose status line wraps, with the text they were measured for.
    struct Measured {
        std::string text;
        int height = 0;
    };
    std::unordered_map<host::ForwardId, Measured> m_wrapped;
    int m_common_height = 0;
    int m_measured_width = -1;
    // The widgets on screen by forward, and the spare ones (hidden).
    std::unordered_map<host::ForwardId, ForwardRowWidget*> m_bound;
    std::vector<ForwardRowWidget*> m_spare;
    ForwardRowWidget* m_measure = nullptr;  // never shown: measures wrapping rows
    std::uint64_t m_layout_changes = 0;
    QColor m_selection_colour;
    QTimer m_spin_timer;
    QElapsedTimer m_spin_clock;
};

}  // namespace quorvex::forward
