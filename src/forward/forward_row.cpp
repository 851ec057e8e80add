/*
 * Shows one port forward as a row with its kind, title, status line, connection count, state icon
 * and start or stop button, and passes clicks on to the panel. A row can be reused: bind() gives
 * it another forward and marks it unfilled, and show_row() has to follow to replace what it
 * displayed. show_row() and the shorter show_run_state() both feed show_status_line() and
 * show_state(), and values kept from the last call let unchanged parts be skipped. The status line
 * has two labels, one that elides and one that wraps, of which one is shown at a time.
 */
#include "forward/forward_row.h"

#include "forward/forward_panel.h"
#include "shared/elided_label.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvex::forward {
namespace {

// The return after the switch gives a value outside the enumerators the icon of a local forward.
const char* kind_icon(host::ForwardKind kind)
{
    switch (kind) {
    case host::ForwardKind::Local:
        return "icons/arrow-right-to-line.svg";
    case host::ForwardKind::Remote:
        return "icons/arrow-left-to-line.svg";
    case host::ForwardKind::Dynamic:
        return "icons/globe.svg";
    }
    return "icons/arrow-right-to-line.svg";
}

// Gives the colour itself, for the eliding label, which is coloured directly; the wrapping label
// gets its tone by name from tone_style().
QColor tone_colour(TextTone tone)
{
    const ui::Theme& theme = ui::Kit::theme();
    switch (tone) {
    case TextTone::Muted:
        return theme.muted_foreground;
    case TextTone::Warning:
        return theme.warning;
    case TextTone::Danger:
        return theme.danger;
    }
    return theme.muted_foreground;
}

const char* tone_style(TextTone tone)
{
    switch (tone) {
    case TextTone::Muted:
        return "muted";
    case TextTone::Warning:
        return "warning";
    case TextTone::Danger:
        return "danger";
    }
    return "muted";
}

// Qt does not evaluate style sheet rules again when a dynamic property changes, so the widget has
// to be polished anew for a new "textStyle" to show.
void repolish(QWidget* widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

}  // namespace

// The 1 rem box of a row's state: empty, a turning loader, a check or an alert.
class StatusIcon : public QWidget
{
public:
    explicit StatusIcon(QWidget* parent) : QWidget(parent)
    {
        const int side = qRound(ui::Kit::theme().rem(1.0));
        setFixedSize(side, side);
    }

    void show_indicator(StatusIndicator indicator)
    {
        // Returns early only if the indicator is the same and the pixmap agrees with it: none for
        // None, one for the others. An indicator whose pixmap is missing is therefore loaded
        // again.
        if (indicator == m_indicator && !m_pixmap.isNull() == (indicator != StatusIndicator::None))
            return;
        m_indicator = indicator;
        reload();
    }
    // The theme's colour is drawn into the pixmap, so this has to run after a theme change as well
    // as for a new indicator.
    void reload()
    {
        const ui::Theme& theme = ui::Kit::theme();
        const int side = width();
        switch (m_indicator) {
        case StatusIndicator::None:
            m_pixmap = QPixmap();
            break;
        case StatusIndicator::Spinner:
            m_pixmap = ui::icon_pixmap("icons/loader.svg", theme.muted_foreground, side);
            break;
        case StatusIndicator::WarningSpinner:
            m_pixmap = ui::icon_pixmap("icons/loader.svg", theme.warning, side);
            break;
        case StatusIndicator::Check:
            m_pixmap = ui::icon_pixmap("icons/circle-check.svg", theme.success, side);
            break;
        case StatusIndicator::Alert:
            m_pixmap = ui::icon_pixmap("icons/circle-alert.svg", theme.danger, side);
            break;
        }
        update();
    }
    void set_angle(qreal degrees)
    {
        m_angle = degrees;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_pixmap.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const bool spins =
            m_indicator == StatusIndicator::Spinner || m_indicator == StatusIndicator::WarningSpinner;
        if (spins) {
            // Turns the picture about the middle of the box. The painter rotates about its origin,
            // the top left corner, so without the two shifts the loader would swing around that
            // corner.
            painter.translate(width() / 2.0, height() / 2.0);
            painter.rotate(m_angle);
            painter.translate(-width() / 2.0, -height() / 2.0);
        }
        painter.drawPixmap(rect(), m_pixmap);
    }

private:
    StatusIndicator m_indicator = StatusIndicator::None;
    QPixmap m_pixmap;
    qreal m_angle = 0;
};

// Builds the fixed parts only; the texts and the state come with show_row(). The row keeps a
// reference to the panel and calls it on clicks, so the panel has to outlive it.
ForwardRowWidget::ForwardRowWidget(ForwardPanel& panel, host::ForwardId id, QWidget* parent)
    : QFrame(parent), m_panel(panel), m_id(id)
{
    setAttribute(Qt::WA_Hover);
    const ui::Theme& theme = ui::Kit::theme();

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(qRound(theme.rem(0.5)), qRound(theme.rem(0.375)), qRound(theme.rem(0.5)),
                             qRound(theme.rem(0.375)));
    line->setSpacing(qRound(theme.rem(0.5)));

    m_kind_icon = new QLabel(this);
    m_kind_icon->setObjectName(QStringLiteral("forward-row-icon"));
    m_kind_icon->setFixedSize(qRound(theme.rem(1.25)), qRound(theme.rem(1.25)));
    m_kind_icon->setAlignment(Qt::AlignCenter);
    line->addWidget(m_kind_icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(qRound(theme.rem(0.125)));
    m_title = new shared::ElidedLabel(this);
    m_title->setObjectName(QStringLiteral("forward-row-title"));
    texts->addWidget(m_title);
    m_line_elided = new shared::ElidedLabel(this);
    m_line_elided->setObjectName(QStringLiteral("forward-row-line"));
    m_line_elided->set_pixel_size(qRound(theme.rem(0.75)));
    texts->addWidget(m_line_elided);
    m_line_wrapped = new QLabel(this);
    m_line_wrapped->setObjectName(QStringLiteral("forward-row-line-wrapped"));
    m_line_wrapped->setWordWrap(true);
    // The text's own width is ignored, so a long message breaks within the row and does not push
    // it wider than the list.
    m_line_wrapped->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont small = m_line_wrapped->font();
    small.setPixelSize(qRound(theme.rem(0.75)));
    m_line_wrapped->setFont(small);
    m_line_wrapped->hide();
    texts->addWidget(m_line_wrapped);
    line->addLayout(texts, 1);

    auto* trailing = new QHBoxLayout;
    trailing->setContentsMargins(0, 0, 0, 0);
    trailing->setSpacing(qRound(theme.rem(0.25)));
    m_status_box = new QWidget(this);
    auto* status_row = new QHBoxLayout(m_status_box);
    status_row->setContentsMargins(0, 0, 0, 0);
    status_row->setSpacing(qRound(theme.rem(0.25)));
    m_count = new QLabel(m_status_box);
    m_count->setObjectName(QStringLiteral("forward-count"));
    m_count->setProperty("textStyle", QStringLiteral("muted"));
    m_count->setFont(small);
    m_count->hide();
    status_row->addWidget(m_count);
    m_icon = new StatusIcon(m_status_box);
    status_row->addWidget(m_icon);
    trailing->addWidget(m_status_box, 0, Qt::AlignVCenter);

    m_toggle = new QToolButton(this);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A click on the button leaves the keyboard focus where it was.
    m_toggle->setFocusPolicy(Qt::NoFocus);
    // Both values are read at the time of the click, so a reused row acts on the forward it shows
    // now, and m_active is the state its caption was made from.
    connect(m_toggle, &QToolButton::clicked, this, [this] { m_panel.on_toggle_click(m_id, m_active); });
    trailing->addWidget(m_toggle, 0, Qt::AlignVCenter);
    line->addLayout(trailing, 0);
    bind(id);
}

// Clearing m_filled makes the next show_row() draw everything, because the values kept for
// comparison belong to the previous forward.
void ForwardRowWidget::bind(host::ForwardId id)
{
    // The same id is not enough to return: a row that has not been filled yet still needs its
    // object names.
    if (id == m_id && m_filled)
        return;
    m_id = id;
    m_filled = false;
    setObjectName(QStringLiteral("forward-row-%1").arg(id));
    m_status_box->setObjectName(QStringLiteral("forward-status-%1").arg(id));
    m_toggle->setObjectName(QStringLiteral("forward-toggle-%1").arg(id));
}

void ForwardRowWidget::show_row(const ForwardRow& row)
{
    const bool first = !m_filled;
    m_filled = true;
    if (first || row.kind != m_kind) {
        m_kind = row.kind;
        m_kind_icon->setProperty("icon", QString::fromLatin1(kind_icon(m_kind)));
        m_kind_icon->setPixmap(ui::icon_pixmap(kind_icon(m_kind), ui::Kit::theme().muted_foreground, 16));
    }
    m_title->set_text(QString::fromStdString(row.title));
    // The status line is formed with the subtitle, so a new subtitle means a new line even if the
    // state is the same. show_run_state() compares only state and notice and would return early,
    // so this branch goes round it.
    if (first || row.subtitle != m_subtitle) {
        m_subtitle = row.subtitle;
        setToolTip(QString::fromStdString(m_subtitle));
        show_status_line(status_line(row.status, row.notice, m_subtitle));
        m_notice = row.notice;
        show_state(row.status);
        return;
    }
    show_run_state(row.status, row.notice);
}

// Forces a full redraw when the row's data may be equal but its texts are not, as after a change
// of language.
void ForwardRowWidget::refill(const ForwardRow& row)
{
    m_filled = false;
    show_row(row);
}

// A new notice alone rewrites the status line and leaves the count, the icon and the button as
// they are. If neither the state nor the notice changed, nothing is touched.
void ForwardRowWidget::show_run_state(const ForwardStatus& status, const std::optional<std::string>& notice)
{
    const bool state_changed = !(status == m_state);
    if (!state_changed && notice == m_notice)
        return;
    m_notice = notice;
    show_status_line(status_line(status, m_notice, m_subtitle));
    if (state_changed)
        show_state(status);
}

void ForwardRowWidget::show_status_line(const StatusLine& line)
{
    // A label that has never wrapped has no "textStyle" yet, so the first use counts as a change
    // even if the tone equals the initial one.
    const bool tone_changed = line.tone != m_line.tone || !m_line_wrapped->property("textStyle").isValid();
    const QString text = QString::fromStdString(line.text);
    if (line.wraps) {
        if (m_line_wrapped->text() != text)
            m_line_wrapped->setText(text);
        // The property is not kept up while the eliding label is in use. After a wrapped danger
        // line and then an elided warning, a wrapped warning has the same tone as the last line,
        // yet the property still says "danger"; testing m_line.wraps catches this.
        if (tone_changed || !m_line.wraps) {
            m_line_wrapped->setProperty("textStyle", QString::fromLatin1(tone_style(line.tone)));
            repolish(m_line_wrapped);
        }
    } else {
        m_line_elided->set_text(text);
        m_line_elided->set_colour(tone_colour(line.tone));
    }
    m_line_wrapped->setVisible(line.wraps);
    m_line_elided->setVisible(!line.wraps);
    // Stored last, since the comparisons above need the previous line.
    m_line = line;
}

// Derives everything but the status line from the state. m_active is kept because the button sends
// what the row shows, not what the manager says at the time of the click.
void ForwardRowWidget::show_state(const ForwardStatus& status)
{
    m_state = status;
    m_active = is_active(status);
    m_status_box->setAccessibleName(QString::fromStdString(forward_status_text(status)));
    const std::optional<std::uint64_t> count = shown_connection_count(status);
    if (count)
        m_count->setText(QString::number(*count));
    m_count->setVisible(count.has_value());
    m_indicator = status_indicator(status);
    m_icon->show_indicator(m_indicator);
    const ui::Theme& theme = ui::Kit::theme();
    const QString caption = m_active ? Quorvex::tr("停止") : Quorvex::tr("启动");
    // The caption depends on m_active and the language, so this one comparison notices a change of
    // either; a new theme reaches the button's icon through restyle().
    if (m_toggle->text() != caption) {
        m_toggle->setText(caption);
        m_toggle->setToolTip(caption);
        m_toggle->setIcon(ui::icon(m_active ? "icons/square.svg" : "icons/play.svg", theme.foreground));
    }
}

bool ForwardRowWidget::shows_spinner() const
{
    return m_indicator == StatusIndicator::Spinner || m_indicator == StatusIndicator::WarningSpinner;
}

void ForwardRowWidget::turn_spinner(qreal degrees)
{
    // Rows without a spinner are skipped, which spares them a repaint on every tick.
    if (shows_spinner())
        m_icon->set_angle(degrees);
}

void ForwardRowWidget::set_selected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setProperty("selected", selected);
    update();
}

// Renews the pixmaps and colours that were taken from the theme in code. The wrapping label is
// left out because its tone is set through a property.
void ForwardRowWidget::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    m_kind_icon->setPixmap(ui::icon_pixmap(kind_icon(m_kind), theme.muted_foreground, 16));
    m_line_elided->set_colour(tone_colour(m_line.tone));
    m_icon->reload();
    m_toggle->setIcon(ui::icon(m_active ? "icons/square.svg" : "icons/play.svg", theme.foreground));
    update();
}

QString ForwardRowWidget::title_text() const { return m_title->text(); }

// Reads the label that is shown; the other one may still hold an older text.
QString ForwardRowWidget::status_text() const
{
    return m_line.wraps ? m_line_wrapped->text() : m_line_elided->text();
}

void ForwardRowWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_panel.on_row_click(m_id, 1);
    else if (event->button() == Qt::RightButton)
        m_panel.on_row_right_press(m_id);
    // An accepted press does not travel on to the parent, where the panel's event filter would
    // take it for a press on empty space and clear the menu target just set.
    event->accept();
}

// Qt sends a plain press before this event, so the panel gets a count of 1, which selects, and
// then 2, which toggles.
void ForwardRowWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click; a third press arrives as a plain press.
    if (event->button() == Qt::LeftButton)
        m_panel.on_row_click(m_id, 2);
    event->accept();
}

void ForwardRowWidget::paintEvent(QPaintEvent* event)
{
    // Painted before the base class, so the frame lies on top. Selection wins over hover when both
    // apply.
    if (m_selected || m_hovered) {
        const ui::Theme& theme = ui::Kit::theme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_selected ? m_panel.selection_background() : theme.list_hover);
        painter.drawRoundedRect(QRectF(rect()), theme.radius, theme.radius);
    }
    QFrame::paintEvent(event);
}

// Moving on to the button, a child of the row, sends the row no leave event, so the highlight
// stays while the pointer is over it.
void ForwardRowWidget::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QFrame::enterEvent(event);
}

void ForwardRowWidget::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QFrame::leaveEvent(event);
}

}  // namespace quorvex::forward
