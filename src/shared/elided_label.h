#pragma once

// ElidedLabel: one line of text cut with an ellipsis at the widget's width.
// It asks for no width of its own, so long texts shrink instead of pushing
// a row's other controls out. Main thread only.

#include <QColor>
#include <QString>
#include <QWidget>

namespace quorvex::shared {

class ElidedLabel : public QWidget
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void set_text(const QString& text);
    const QString& text() const { return m_text; }
    // Invalid: the palette's text colour.
    void set_colour(const QColor& colour);
    void set_pixel_size(int px);

    QSize sizeHint() const override { return {0, fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_colour;
};

} // namespace quorvex::shared
