/*
 * Shows a latency as text in the colour of its band. set_latency() writes the text and keeps only
 * the band; restyle() turns that band into a style sheet using the theme's current colours and
 * sizes. It runs for each new value and again through follow_theme(), so the band has to be stored
 * before it is called.
 */
#include "shared/latency_label.h"

#include "shared/theme_follow.h"
#include "ui/kit.h"

namespace quorvex::shared {

LatencyLabel::LatencyLabel(const QString& id, std::optional<LatencyDuration> latency, QWidget* parent) : QLabel(parent)
{
    setObjectName(id);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    set_latency(latency);
    follow_theme(this, [this] { restyle(); });
}

void LatencyLabel::set_latency(std::optional<LatencyDuration> latency)
{
    m_band = latency_band(latency);
    const QString text = latency_text(latency);
    setText(text);
    setAccessibleName(text);
    restyle();
}

QColor LatencyLabel::band_color() const
{
    const ui::Theme& theme = ui::Kit::theme();
    switch (m_band) {
    case LatencyBand::Success:
        return theme.success;
    case LatencyBand::Warning:
        return theme.warning;
    case LatencyBand::Danger:
        return theme.danger;
    }
    // Reached only by a value outside the enumerators.
    return theme.danger;
}

void LatencyLabel::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    // With a rem of 16 px the minimum width is 48 px and the text below is 12 px.
    setMinimumWidth(qRound(theme.rem(3.0)));
    setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 700; color: %2;")
                      .arg(qRound(theme.rem(0.75)))
                      .arg(css_color(band_color())));
}

} // namespace quorvex::shared
