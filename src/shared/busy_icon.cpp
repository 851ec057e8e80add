/*
 * Animates a button's icon by redrawing a loader at a new angle on each timer tick. The stored
 * loader doubles as the running flag. Show and hide events only resume or pause the timer, so the
 * angle survives them.
 */
#include "shared/busy_icon.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPainter>
#include <QPixmap>

namespace quorvex::shared {

BusyIcon::BusyIcon(QAbstractButton* button) : QObject(button), m_button(button)
{
    m_timer.setInterval(kStep);
    connect(&m_timer, &QTimer::timeout, this, &BusyIcon::step);
    button->installEventFilter(this);
}

void BusyIcon::start(QIcon loader)
{
    m_loader = std::move(loader);
    paint();
    // On a hidden button the timer waits for the Show event in eventFilter.
    if (m_button->isVisible())
        m_timer.start();
}

void BusyIcon::stop()
{
    m_timer.stop();
    // A null loader makes is_running() false, so a later Show cannot restart the timer.
    m_loader = QIcon();
    m_angle = 0;
}

void BusyIcon::step()
{
    // Wraps after a full turn: 330 + 30 gives 0.
    m_angle = (m_angle + kStepDegrees) % 360;
    paint();
}

void BusyIcon::paint()
{
    if (m_loader.isNull())
        return;
    const QSize size = m_button->iconSize();
    const qreal ratio = m_button->devicePixelRatioF();
    QPixmap upright = m_loader.pixmap(size, ratio);
    QPixmap turned(upright.size());
    turned.setDevicePixelRatio(upright.devicePixelRatio());
    turned.fill(Qt::transparent);
    QPainter painter(&turned);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Logical units, because the pixmap carries the device ratio: a 16x16 icon at ratio 2 has its
    // centre at (8, 8), not (16, 16).
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    painter.translate(centre);
    painter.rotate(m_angle);
    painter.translate(-centre);
    painter.drawPixmap(0, 0, upright);
    painter.end();
    m_button->setIcon(QIcon(turned));
}

bool BusyIcon::eventFilter(QObject* watched, QEvent* event)
{
    // No turning behind a hidden page or a closed tab.
    if (watched == m_button && is_running()) {
        if (event->type() == QEvent::Show)
            m_timer.start();
        else if (event->type() == QEvent::Hide)
            m_timer.stop();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quorvex::shared
