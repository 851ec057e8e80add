#pragma once

// LatencyLabel: the reply time of a tab's SSH connection beside its title,
// "42 ms" in the theme's success, warning or danger colour, or "超时" when the
// last probe got no reply. A fixed minimum width and right alignment keep the
// right edge still as the digits change. Main thread only.

#include "shared/shared_rules.h"

#include <QLabel>

#include <optional>

namespace quorvex::shared {

class LatencyLabel : public QLabel
{
    Q_OBJECT

public:
    LatencyLabel(const QString& id, std::optional<LatencyDuration> latency, QWidget* parent = nullptr);

    void set_latency(std::optional<LatencyDuration> latency);
    LatencyBand band() const { return m_band; }
    QColor band_color() const;

private:
    void restyle();

    LatencyBand m_band = LatencyBand::Danger;
};

} // namespace quorvex::shared
