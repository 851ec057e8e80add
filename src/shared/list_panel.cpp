#include "shared/list_panel.h"

#include "ui/icons.h"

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
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);

    frame.search = new QLineEdit(&panel);
    frame.search->setObjectName(name + QStringLiteral("-search"));
    frame.search->setPlaceholderText(placeholder);
    frame.search->addAction(ui::themed_icon("icons/search.svg", ui::IconTone::Muted),
                            QLineEdit::LeadingPosition);
    frame.search->setClearButtonEnabled(true);
    column->addWidget(frame.search);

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
