#pragma once

// ToggleSwitch: an on/off switch (a checkable button drawn as a track with
// a knob) for settings that take effect at once. clicked(bool) and toggled
// behave as for any checkable QAbstractButton. Main thread only.

#include <QAbstractButton>

namespace quorvex::shared {

class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ToggleSwitch(const QString& id, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace quorvex::shared
