#pragma once

// The frame every searchable list of the left dock shares: a column with a
// search field (search icon in front, a clear button) over the list area,
// which takes the focus on clicks, asks for a context menu and holds a
// frameless scroll area that only scrolls up and down. The panel fills the
// scroll area and handles the events `watcher` filters from the list area
// and the scroll area's viewport (presses on empty space). Main thread only.

#include <QString>

#include <memory>
#include <vector>

class QLineEdit;
class QObject;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace quorvex::ui {
class Action;
}

namespace quorvex::shared {

struct ListPanelFrame {
    QLineEdit* search = nullptr;   // "<name>-search"
    QWidget* list = nullptr;       // "<name>-list"
    QVBoxLayout* list_layout = nullptr;
    QScrollArea* scroll = nullptr;  // "<name>-rows", in list_layout
};

ListPanelFrame build_list_panel_frame(QWidget& panel, QObject& watcher, const QString& name,
                                      const QString& placeholder);

// What a list shows when it has no rows: a large muted icon, a title, an
// optional description and buttons, each on its own line and centred at the
// top; the description wraps at the list's width.
struct ListEmptyButton {
    QString id;
    const char* icon_path = nullptr;
    QString label;
    std::shared_ptr<const ui::Action> action;  // dispatched from the state's origin
};
struct ListEmptyState {
    QString name;  // "<name>-empty", "<name>-empty-icon", "<name>-empty-title", "<name>-empty-text"
    const char* icon_path = nullptr;
    QString title;
    QString description;  // empty: none
    std::vector<ListEmptyButton> buttons;
    QWidget* origin = nullptr;  // where the buttons' actions start (nothing once it is gone)
};

// A new widget in `parent`; `watcher` filters its events (presses, context menus).
QWidget* build_list_empty_state(QWidget& parent, QObject& watcher, const ListEmptyState& state);

}  // namespace quorvex::shared
