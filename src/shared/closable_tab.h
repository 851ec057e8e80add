#pragma once

// ClosableTabTitle: the element that stands for one centre tab in the tab
// bar: a leading mark, the title text, an optional close button and an
// optional right-click menu. A click on the close button dispatches a fresh
// copy of the tab's close action (and nothing else, even as the second click
// of a double click); a double click elsewhere on the title dispatches
// ToggleHostPanel. The menu callback fills an empty popup menu each time it
// opens. The title is updated in place (text, suffix): a menu of it may be
// open at any time, so it is never rebuilt under one. Main thread only.

#include "ui/action.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QFont;
class QLabel;
class QMenu;
class QToolButton;

namespace quorvex::shared {

struct TabClose {
    QString id;
    std::unique_ptr<ui::Action> action;
};

using TabMenuFiller = std::function<void(QMenu& menu)>;

class ClosableTabTitle : public QWidget
{
    Q_OBJECT

public:
    // Takes ownership of `leading` (may be null).
    ClosableTabTitle(const QString& id, const QString& title, QWidget* leading, QWidget* parent = nullptr);

    ClosableTabTitle& with_close(TabClose close);
    ClosableTabTitle& with_menu(TabMenuFiller menu);

    // Puts `suffix` (a latency label) right after the title text, before the
    // close button, in place of the previous one; takes ownership. Null
    // removes the suffix.
    void set_suffix(QWidget* suffix);
    QWidget* suffix() const { return m_suffix.data(); }
    // The leading mark given to the constructor (may be null).
    QWidget* leading() const { return m_leading; }
    void set_title(const QString& title);
    QString title() const;
    QToolButton* close_button() const { return m_close_button; }
    QWidget* content_row() const { return m_row; }
    bool has_menu() const { return static_cast<bool>(m_menu); }
    // Builds the menu as a right-click would; it belongs to the title, so it
    // goes when the title goes (null without a menu).
    QMenu* build_menu();

    // The title's line height: the taller of a Latin and a Chinese line.
    static int line_height(const QFont& font);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_row;
    QWidget* m_leading;
    QLabel* m_title;
    QPointer<QWidget> m_suffix;
    QToolButton* m_close_button = nullptr;
    std::unique_ptr<ui::Action> m_close_action;
    TabMenuFiller m_menu;
};

} // namespace quorvex::shared
