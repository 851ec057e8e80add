/*
 * Paints a single line of text, shortened to fit each time it is drawn. The setters store the full
 * text and colour and ask for a repaint; the cutting happens in paintEvent(), so a resize needs no
 * bookkeeping and text() still returns the whole string.
 */
#include "shared/elided_label.h"

#include <QPainter>

namespace quorvex::shared {

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent)
{
    // Ignored lets a layout give the label whatever width is left despite its zero hint; Fixed
    // holds the height to one line of the font.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::set_text(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    update();
}

void ElidedLabel::set_colour(const QColor& colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void ElidedLabel::set_pixel_size(int px)
{
    QFont f = font();
    f.setPixelSize(px);
    setFont(f);
    // sizeHint() takes its height from the font, so the layout has to ask for it again.
    updateGeometry();
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_colour.isValid() ? m_colour : palette().color(QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

} // namespace quorvex::shared
