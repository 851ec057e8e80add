// A window buffer made ahead, on real widgets under the offscreen platform,
// whose screen grabs read the window's backing store.

#include "ui/window_buffer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace quorvex::ui {
namespace {

class Solid : public QWidget
{
public:
    Solid(QColor color, QWidget* parent) : QWidget(parent), m_color(color) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color); }

private:
    QColor m_color;
};

// Makes the new buffer in its resize, as the terminal does.
class Warming : public Solid
{
public:
    using Solid::Solid;

protected:
    void resizeEvent(QResizeEvent*) override { m_buffer.prepare(this); }

private:
    WindowBuffer m_buffer;
};

// A window whose top-left square keeps its place and size when the window
// changes size: it must be in the new buffer all the same.
class Window : public QWidget
{
public:
    Window()
    {
        m_fixed = new Solid(Qt::red, this);
        m_fixed->setGeometry(0, 0, 20, 20);
        m_rest = new Warming(Qt::green, this);
    }

protected:
    void resizeEvent(QResizeEvent*) override { m_rest->setGeometry(0, 20, width(), height() - 20); }

private:
    Solid* m_fixed;
    Warming* m_rest;
};

QImage window_pixels(QWidget& window)
{
    return window.screen()->grabWindow(window.winId()).toImage();
}

TEST(WindowBuffer, TheWholeWindowIsPaintedIntoTheNewBuffer)
{
    Window window;
    window.resize(200, 150);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    for (const QSize size : {QSize(400, 300), QSize(120, 90), QSize(300, 40)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        QTest::qWait(20);
        ASSERT_EQ(window.backingStore()->size(), size);
        const QImage pixels = window_pixels(window);
        ASSERT_EQ(pixels.size(), size);
        EXPECT_EQ(pixels.pixelColor(10, 10), QColor(Qt::red)) << "the corner square, which kept its place";
        EXPECT_EQ(pixels.pixelColor(size.width() - 5, size.height() - 5), QColor(Qt::green));
    }
}

} // namespace
} // namespace quorvex::ui
