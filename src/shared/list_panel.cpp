#include "shared/list_panel.h"

#include "ui/icons.h"
#include "ui/kit.h"

#include <QFrame>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quorvex::shared {

ListPanelFrame build_list_panel_frame(QWidget& panel, QObject& watcher, const QString& name,
                                      const QString& placeholder)
{
    ListPanelFrame frame;
    auto* column = new QVBoxLayout(&panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // As in the host panel: the search row is padded on the panel colour,
    // the list below runs to the panel's edges.
    auto* search_row = new QWidget(&panel);
    auto* search_layout = new QVBoxLayout(search_row);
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
    frame.list->setContextMenuPolicy(Qt::CustomContextMenu);
    frame.list->installEventFilter(&watcher);
    frame.list_layout = new QVBoxLayout(frame.list);
    frame.list_layout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(frame.list, 1);

    frame.scroll = new QScrollArea(frame.list);
    frame.scroll->setObjectName(name + QStringLiteral("-rows"));
    frame.scroll->setWidgetResizable(true);
    frame.scroll->setFrameShape(QFrame::NoFrame);
    frame.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame.scroll->setFocusPolicy(Qt::NoFocus);
    frame.scroll->viewport()->installEventFilter(&watcher);
    frame.list_layout->addWidget(frame.scroll);
    return frame;
}

}  // namespace quorvex::shared
