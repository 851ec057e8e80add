#pragma once

// The frame every searchable list of the left dock shares: a column with a
// search field (search icon in front, a clear button) over the list area,
// which takes the focus on clicks, asks for a context menu and holds a
// frameless scroll area that only scrolls up and down. The panel fills the
// scroll area and handles the events `watcher` filters from the list area
// and the scroll area's viewport (presses on empty space). Main thread only.

#include <QString>

class QLineEdit;
class QObject;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace quorvex::shared {

struct ListPanelFrame {
    QLineEdit* search = nullptr;   // "<name>-search"
    QWidget* list = nullptr;       // "<name>-list"
    QVBoxLayout* list_layout = nullptr;
    QScrollArea* scroll = nullptr;  // "<name>-rows", in list_layout
};

ListPanelFrame build_list_panel_frame(QWidget& panel, QObject& watcher, const QString& name,
                                      const QString& placeholder);

}  // namespace quorvex::shared
