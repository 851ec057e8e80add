/*
 * Lays out one button per item and marks the selected one through a dynamic property that the
 * style sheet tests. A click only calls the owner's callback; the look follows when set_selected()
 * stores an index and runs restyle(). The items are fixed at construction, so an index means the
 * same entry in m_items and m_segments for the control's whole life.
 */
#include "shared/segmented_control.h"

#include "shared/theme_follow.h"
#include "ui/kit.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace quorvex::shared {
namespace {

// The border colour with the foreground at 8 % composited over it.
QColor selected_border(const ui::Theme& theme)
{
    const QColor base = theme.border;
    const QColor top = theme.foreground;
    // Each channel is 8 % foreground and 92 % border: a border of 0.9 under a foreground of 0
    // gives 0.828. The border's own alpha is kept.
    const double a = 0.08;
    return QColor::fromRgbF(static_cast<float>(top.redF() * a + base.redF() * (1 - a)),
                            static_cast<float>(top.greenF() * a + base.greenF() * (1 - a)),
                            static_cast<float>(top.blueF() * a + base.blueF() * (1 - a)), base.alphaF());
}

} // namespace

SegmentedControl::SegmentedControl(const QString& id, std::vector<SegmentedItem> items,
                                   std::optional<std::size_t> selected, OnChange on_change, QWidget* parent)
    : QWidget(parent), m_items(std::move(items)), m_selected(selected), m_on_change(std::move(on_change))
{
    // The id doubles as the style sheet's selector, so it must be set before restyle() and be
    // usable after a "#".
    setObjectName(id);
    // A QWidget subclass paints a style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const SegmentedItem& item = m_items[i];
        auto* button = new QPushButton(item.label, this);
        button->setObjectName(QString::number(i));
        // Ignoring the size hint and giving each button the same stretch makes the segments
        // equally wide, however long their labels are.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        button->setMinimumWidth(0);
        button->setEnabled(!item.disabled);
        if (item.tooltip)
            button->setToolTip(*item.tooltip);
        connect(button, &QPushButton::clicked, this, [this, i] {
            if (m_on_change && !m_items[i].disabled)
                m_on_change(i);
        });
        row->addWidget(button, 1);
        m_segments.push_back(button);
    }
    restyle();
    follow_theme(this, [this] { restyle(); });
}

void SegmentedControl::set_selected(std::optional<std::size_t> selected)
{
    // An index past the last segment is stored too, but then no segment looks selected.
    m_selected = selected;
    restyle();
}

QPushButton* SegmentedControl::segment(std::size_t index) const
{
    return index < m_segments.size() ? m_segments[index] : nullptr;
}

bool SegmentedControl::is_shown_selected(std::size_t index) const
{
    return index < m_segments.size() && m_segments[index]->property("segmentSelected").toBool();
}

void SegmentedControl::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    const double gap = theme.rem(0.125);
    // Taking the gap off the outer radius keeps both curves parallel: radius 6 and gap 2 give 4. A
    // radius smaller than the gap gives 0, not a negative value.
    const double inner_radius = std::max(0.0, theme.radius - gap);
    auto* row = static_cast<QHBoxLayout*>(layout());
    const int pad = qRound(gap);
    row->setContentsMargins(pad, pad, pad, pad);
    row->setSpacing(pad);
    setFixedHeight(qRound(theme.rem(2.0)));
    // Each arg() call fills the lowest numbers still open, so the order of the chain must follow
    // %1 to %13.
    setStyleSheet(
        QStringLiteral(
            "#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }"
            "#%1 > QPushButton { font-size: %5px; color: %6; border: 1px solid transparent; border-radius: %7px;"
            " background: transparent; padding: 0 %8px; }"
            "#%1 > QPushButton:hover:enabled { background: %9; color: %10; }"
            "#%1 > QPushButton:focus { border-color: %11; }"
            "#%1 > QPushButton[segmentSelected=\"true\"] { background: %12; color: %10; border-color: %13; }")
            .arg(objectName(), css_color(theme.background), css_color(theme.border))
            .arg(theme.radius)
            .arg(qRound(theme.rem(0.875)))
            .arg(css_color(theme.muted_foreground))
            .arg(inner_radius)
            .arg(qRound(theme.rem(0.5)))
            .arg(css_color([&] {
                     QColor half = theme.accent;
                     half.setAlphaF(half.alphaF() * 0.5f);
                     return half;
                 }()),
                 css_color(theme.foreground), css_color(theme.ring), css_color(theme.accent),
                 css_color(selected_border(theme))));
    for (std::size_t i = 0; i < m_segments.size(); ++i) {
        const bool selected = m_selected && *m_selected == i;
        m_segments[i]->setProperty("segmentSelected", selected);
        // Qt does not match property selectors again when a property changes; unpolish and polish
        // make the button pick up its new rule.
        m_segments[i]->style()->unpolish(m_segments[i]);
        m_segments[i]->style()->polish(m_segments[i]);
    }
}

} // namespace quorvex::shared
