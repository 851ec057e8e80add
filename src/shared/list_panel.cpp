/*
 * Builds the widgets of a searchable list and of the placeholder for an empty one. The frame comes
 * back as plain pointers owned by the panel, and filtering, filling the rows and answering the
 * context menu are left to the caller. The same kind of watcher is installed on the list area, the
 * scroll viewport and the placeholder, so one object can see the presses on all three. Object
 * names derive from the given name.
 */
#include "shared/list_panel.h"

#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvex::shared {

ListPanelFrame build_list_panel_frame(QWidget& panel, QObject& watcher, const QString& name,
                                      const QString& placeholder)
{
    ListPanelFrame frame;
    // Installs itself as the panel's layout, so the panel must not have one yet.
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // As in the host panel: the search row is padded on the panel colour,
    // the list below runs to the panel's edges.
    auto* search_row = new QWidget(&panel);
    auto* search_layout = new QVBoxLayout(search_row);
    // Read once while building, and the cast drops any fraction: a rem of 16 px gives 8, one of 15
    // px gives 7.
    const int pad = static_cast<int>(ui::Kit::theme().rem(0.5));
    search_layout->setContentsMargins(pad, pad, pad, pad);
    frame.search = new QLineEdit(search_row);
    frame.search->setObjectName(name + QStringLiteral("-search"));
    frame.search->setPlaceholderText(placeholder);
    frame.search->addAction(ui::themed_icon("icons/search.svg", ui::IconTone::Muted),
                            QLineEdit::LeadingPosition);
    frame.search->setClearButtonEnabled(true);
    search_layout->addWidget(frame.search);
    column->addWidget(search_row);

    frame.list = new QWidget(&panel);
    frame.list->setObjectName(name + QStringLiteral("-list"));
    frame.list->setFocusPolicy(Qt::StrongFocus);
    // Makes the list area emit customContextMenuRequested instead of handling the event itself.
    frame.list->setContextMenuPolicy(Qt::CustomContextMenu);
    frame.list->installEventFilter(&watcher);
    frame.list_layout = new QVBoxLayout(frame.list);
    frame.list_layout->setContentsMargins(0, 0, 0, 0);
    // The stretch gives the list all the height the search row leaves.
    column->addWidget(frame.list, 1);

    frame.scroll = new QScrollArea(frame.list);
    frame.scroll->setObjectName(name + QStringLiteral("-rows"));
    // The content follows the viewport's width, which it has to do as there is no horizontal bar
    // to reach anything wider.
    frame.scroll->setWidgetResizable(true);
    frame.scroll->setFrameShape(QFrame::NoFrame);
    frame.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Leaves the keyboard focus to the list area around it.
    frame.scroll->setFocusPolicy(Qt::NoFocus);
    // Mouse events over the rows' empty space arrive at the viewport, so a filter on the scroll
    // area itself would not see them.
    frame.scroll->viewport()->installEventFilter(&watcher);
    frame.list_layout->addWidget(frame.scroll);
    return frame;
}

// The result is only parented, not added to a layout; placing it is up to the caller.
QWidget* build_list_empty_state(QWidget& parent, QObject& watcher, const ListEmptyState& state)
{
    auto* empty = new QWidget(&parent);
    empty->setObjectName(state.name + QStringLiteral("-empty"));
    empty->installEventFilter(&watcher);
    // Items are centred one by one: a layout centred as a whole would give
    // the wrapping description a width of its own guess, not the list's.
    auto* column = new QVBoxLayout(empty);
    column->setAlignment(Qt::AlignTop);
    auto* icon = new QLabel(empty);
    icon->setObjectName(state.name + QStringLiteral("-empty-icon"));
    ui::set_themed_pixmap(icon, state.icon_path, ui::IconTone::Muted, 32);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* title = new QLabel(state.title, empty);
    title->setObjectName(state.name + QStringLiteral("-empty-title"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    if (!state.description.isEmpty()) {
        auto* text = new QLabel(state.description, empty);
        text->setObjectName(state.name + QStringLiteral("-empty-text"));
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignHCenter);
        text->setProperty("textStyle", QStringLiteral("muted"));
        // Added without an alignment, unlike the other items, so it fills the column and wraps at
        // that width; the label's own alignment centres the text.
        column->addWidget(text);
    }
    const QPointer<QWidget> origin = state.origin;
    for (const ListEmptyButton& entry : state.buttons) {
        auto* button = new QPushButton(ui::themed_icon(entry.icon_path), entry.label, empty);
        button->setObjectName(entry.id);
        // The lambda keeps its own share of the action and a guarded origin, so `state` need not
        // outlive this call. A button without an action does nothing when clicked.
        QObject::connect(button, &QPushButton::clicked, button, [origin, action = entry.action] {
            if (origin && action)
                ui::dispatch(*action, origin);
        });
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    return empty;
}

}  // namespace quorvex::shared
