#pragma once

// BusyIcon: the busy indicator of a button: while it runs, the button's
// icon is the loader turning, one step every kStep; stopped, the button
// gets its icon back from its owner. The indicator belongs to the button
// (a child QObject) and turns only while the button is visible. Main
// thread only.

#include <QIcon>
#include <QObject>
#include <QTimer>

#include <chrono>

class QAbstractButton;

namespace quorvex::shared {

class BusyIcon : public QObject
{
    Q_OBJECT

public:
    // Twelve steps a turn, a turn a second.
    static constexpr std::chrono::milliseconds kStep{83};
    static constexpr int kStepDegrees = 30;

    explicit BusyIcon(QAbstractButton* button);

    // `loader` is the upright icon to turn (the caller's colours).
    void start(QIcon loader);
    void stop();
    bool is_running() const { return !m_loader.isNull(); }
    int angle() const { return m_angle; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step();
    void paint();

    QAbstractButton* m_button;
    QIcon m_loader;
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace quorvex::shared
