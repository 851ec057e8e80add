#include "shared/status_line.h"

#include "shared/theme_follow.h"
#include "ui/icons.h"
#include "ui/kit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTextLayout>

#include <cmath>

namespace quorvex::shared {

namespace {

// The height of the text's first line as a label lays it out, fallback
// fonts included (a Chinese line is taller than one of the Latin font).
int line_height(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return QFontMetrics(font).height();
    }
    line.setNumColumns(text.size()); // one line: every font the text uses
    layout.endLayout();
    return static_cast<int>(std::ceil(line.height()));
}

} // namespace

StatusLine::StatusLine(const QString& text_id, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(static_cast<int>(ui::Kit::theme().rem(0.25)));
    m_check = new QLabel(this);
    m_check->setAlignment(Qt::AlignCenter);
    m_check->hide();
    m_text = new QLabel(this);
    m_text->setObjectName(text_id);
    m_text->setTextFormat(Qt::PlainText); // paths, a link's target among them
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setWordWrap(true);
    row->addWidget(m_check, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
}

void StatusLine::show_status(const QString& text, const QColor& color, bool check_mark)
{
    const qreal size = ui::Kit::theme().rem(0.875);
    m_text->setText(text);
    m_text->setStyleSheet(
        QStringLiteral("color: %1; font-size: %2px;").arg(css_color(color), QString::number(size)));
    m_check->setVisible(check_mark);
    if (!check_mark)
        return;
    m_check->setPixmap(ui::icon_pixmap("icons/check.svg", color, static_cast<int>(size)));
    m_text->ensurePolished(); // the style sheet's font
    m_check->setFixedHeight(line_height(text, m_text->font()));
}

} // namespace quorvex::shared
