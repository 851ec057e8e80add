#include "support/dialog_checks.h"

#include "ui/dialog_layer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <utility>

namespace quorvex::testing_support {
namespace {

QString name_of(const QWidget* w)
{
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

QRect rect_in(const QWidget* w, const QWidget* ancestor)
{
    return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size());
}

// Inputs, buttons and the lines of text between them (hints, notes).
bool is_field(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return !label->text().isEmpty();
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractButton*>(w);
}

} // namespace

QStringList dialog_layout_problems(ui::Dialog* dialog, QWidget* window)
{
    QStringList problems;
    // The card follows its content once the layouts have settled: until its
    // geometry and its content's have held still for a while, which takes
    // longer on a slow machine (a sanitizer build) than on a quick one.
    QElapsedTimer settling;
    settling.start();
    QElapsedTimer still;
    still.start();
    auto shape = [&] { return std::pair(rect_in(dialog, window), dialog->content() ? dialog->content()->size() : QSize()); };
    auto last = shape();
    while (still.elapsed() < 150 && settling.elapsed() < 10'000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (const auto now = shape(); now != last) {
            last = now;
            still.restart();
        }
    }
    const QRect card = rect_in(dialog, window);
    if (!window->rect().contains(card))
        problems << QStringLiteral("card %1,%2 %3x%4 leaves the %5x%6 window")
                        .arg(card.x())
                        .arg(card.y())
                        .arg(card.width())
                        .arg(card.height())
                        .arg(window->width())
                        .arg(window->height());
    auto* body = dialog->findChild<QScrollArea*>(QStringLiteral("dialog-body"));
    QWidget* content = dialog->content();
    if (!body || !content)
        return problems << QStringLiteral("no scrolling body");
    QList<QWidget*> footer;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        if (!content->isAncestorOf(button) && button->isVisibleTo(dialog) &&
            button->objectName() != QStringLiteral("dialog-close"))
            footer << button;
    const QRect viewport = rect_in(body->viewport(), dialog);
    for (QWidget* field : content->findChildren<QWidget*>()) {
        if (!is_field(field) || !field->isVisibleTo(dialog))
            continue;
        // The whole field, not only its text cursor (which is all that
        // ensureWidgetVisible brings into view for an input).
        const QRect in_content(field->mapTo(content, QPoint(0, 0)), field->size());
        body->ensureVisible(in_content.center().x(), in_content.center().y(), in_content.width() / 2 + 1,
                            in_content.height() / 2 + 1);
        QApplication::processEvents();
        const QRect at = rect_in(field, dialog);
        if (!viewport.contains(at))
            problems << name_of(field) + QStringLiteral(" cannot be scrolled fully into view");
        for (QWidget* button : footer)
            if (rect_in(button, dialog).intersects(at))
                problems << name_of(button) + QStringLiteral(" covers ") + name_of(field);
    }
    body->verticalScrollBar()->setValue(0);
    return problems;
}

} // namespace quorvex::testing_support
