#include "shared/closable_tab.h"

#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QTextLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace quorvex::shared {

ClosableTabTitle::ClosableTabTitle(const QString& id, const QString& title, QWidget* leading, QWidget* parent)
    : QWidget(parent), m_leading(leading)
{
    setObjectName(id);
    setAccessibleName(title);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_row = new QWidget(this);
    m_row->setObjectName(QStringLiteral("title"));
    outer->addWidget(m_row);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(qRound(ui::Kit::theme().rem(0.25)));
    row->setAlignment(Qt::AlignVCenter);
    if (leading) {
        leading->setParent(m_row);
        row->addWidget(leading, 0, Qt::AlignVCenter);
    }
    m_title = new QLabel(title, m_row);
    m_title->setObjectName(QStringLiteral("title-text"));
    // A fallback font for Chinese text is taller than the Latin one: a line
    // height that fits both keeps the tab bar from growing when such a title
    // appears.
    m_title->setFixedHeight(line_height(m_title->font()));
    row->addWidget(m_title, 0, Qt::AlignVCenter);
}

int ClosableTabTitle::line_height(const QFont& font)
{
    // Laid out as a label lays out its text, fallback fonts included.
    QTextLayout layout(QStringLiteral("Hg终端"), font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return std::max(QFontMetrics(font).height(), static_cast<int>(std::ceil(line.height())));
}

void ClosableTabTitle::set_suffix(QWidget* suffix)
{
    if (m_suffix) {
        // Later: the replaced label may be inside an event of its own.
        m_suffix->hide();
        m_suffix->setParent(nullptr);
        m_suffix->deleteLater();
    }
    m_suffix = suffix;
    if (!suffix)
        return;
    suffix->setParent(m_row);
    auto* row = static_cast<QHBoxLayout*>(m_row->layout());
    const int at = m_close_button ? row->indexOf(m_close_button) : row->count();
    row->insertWidget(at, suffix, 0, Qt::AlignVCenter);
}

ClosableTabTitle& ClosableTabTitle::with_close(TabClose close)
{
    m_close_action = std::move(close.action);
    m_close_button = new QToolButton(m_row);
    m_close_button->setObjectName(close.id);
    m_close_button->setAutoRaise(true);
    m_close_button->setToolTip(Quorvex::tr("关闭"));
    m_close_button->setAccessibleName(Quorvex::tr("关闭"));
    const int side = qRound(ui::Kit::theme().rem(1.0));
    m_close_button->setFixedSize(side + 4, side + 4);
    m_close_button->setIcon(ui::themed_icon("icons/x.svg", ui::IconTone::Muted));
    m_close_button->setIconSize(QSize(side - 2, side - 2));
    // Presses and double clicks on the button never reach the title (no dock toggle).
    m_close_button->installEventFilter(this);
    connect(m_close_button, &QToolButton::clicked, this, [this] {
        if (m_close_action)
            ui::dispatch(*m_close_action->clone(), this);
    });
    m_row->layout()->addWidget(m_close_button);
    return *this;
}

ClosableTabTitle& ClosableTabTitle::with_menu(TabMenuFiller menu)
{
    m_menu = std::move(menu);
    return *this;
}

void ClosableTabTitle::set_title(const QString& title)
{
    m_title->setText(title);
    setAccessibleName(title);
}

QString ClosableTabTitle::title() const
{
    return m_title->text();
}

QMenu* ClosableTabTitle::build_menu()
{
    if (!m_menu)
        return nullptr;
    auto* menu = new QMenu(this);
    m_menu(*menu);
    return menu;
}

void ClosableTabTitle::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        ui::dispatch(ToggleHostPanel{}, this);
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void ClosableTabTitle::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = build_menu();
    if (!menu) {
        event->ignore();
        return;
    }
    // A popup, not a nested event loop: whatever happens while it is open
    // (the tab closes, the title goes), no frame of ours waits on it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

bool ClosableTabTitle::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_close_button && event->type() == QEvent::MouseButtonDblClick) {
        // The second click of a double click lands on the button, never on the
        // title: no dock toggle. The first click already closed the tab.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvex::shared
