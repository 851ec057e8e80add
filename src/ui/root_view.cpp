/*
 * Keeps a window's content beneath its dialog and notification layers, restoring geometry and
 * stacking together whenever the content or the size changes.
 */
#include "ui/root_view.h"

#include "ui/dialog_layer.h"
#include "ui/notifications.h"

#include <QResizeEvent>

namespace quorvex::ui {

RootView::RootView(QWidget* parent)
    : QWidget(parent), m_notifications(new NotificationLayer(this)), m_dialogs(new DialogLayer(this))
{
    setObjectName(QStringLiteral("root-view"));
}

RootView::~RootView()
{
    delete m_content.data();
}

void RootView::set_content(QWidget* content)
{
    // Setting the current content again must not schedule its deletion.
    if (m_content && m_content != content)
        m_content->deleteLater();
    m_content = content;
    if (m_content) {
        m_content->setParent(this);
        m_content->show();
    }
    place_layers();
}

void RootView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place_layers();
}

void RootView::place_layers()
{
    if (m_content) {
        m_content->setGeometry(rect());
        m_content->lower();
    }
    m_dialogs->setGeometry(rect());
    m_notifications->place();
    // The last raise ends on top, so toasts stay above an open dialog.
    m_dialogs->raise();
    m_notifications->raise();
}

}  // namespace quorvex::ui
