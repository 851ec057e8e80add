#include "ui/dialog_layer.h"

#include "ui/actions.h"
#include "ui/dispatch.h"
#include "ui/icons.h"
#include "ui/key_context.h"
#include "ui/kit.h"
#include "ui/notifications.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvex::ui {
namespace {

// The scroll area around a dialog's content. Its size hint is the whole
// content at the card's width (a plain QScrollArea caps its hint at a few
// dozen lines), so the card shows everything while it fits and the layout
// squeezes only this area when the window is short.
class DialogBody : public QScrollArea
{
public:
    explicit DialogBody(QWidget* parent) : QScrollArea(parent)
    {
        setObjectName(QStringLiteral("dialog-body"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The area itself never takes the focus: typing goes to the fields.
        setFocusPolicy(Qt::NoFocus);
        viewport()->setAutoFillBackground(false);
    }

    QSize sizeHint() const override
    {
        QWidget* content = widget();
        if (!content)
            return QScrollArea::sizeHint();
        const int w = std::max(available_width(), content->minimumSizeHint().width());
        // The height at the width left beside a scroll bar: a text whose
        // last line only just fits the whole width would otherwise wrap
        // once a bar shows, and keep the bar for that one line.
        const int beside_bar = std::max(1, w - verticalScrollBar()->sizeHint().width());
        const int h =
            content->hasHeightForWidth() ? content->heightForWidth(beside_bar) : content->sizeHint().height();
        return {w, std::max(h, content->minimumSizeHint().height())};
    }

    // The width the card's column gives the area (its own width is not
    // settled before the first layout).
    int available_width() const
    {
        QWidget* card = parentWidget();
        QLayout* column = card ? card->layout() : nullptr;
        if (!column)
            return width();
        const QMargins m = column->contentsMargins();
        return card->width() - m.left() - m.right();
    }

    QSize minimumSizeHint() const override
    {
        // Room for a couple of fields; below that the card would be useless.
        return {0, std::min(sizeHint().height(), 96)};
    }

    // The content never gets less height than it asks for at the viewport's
    // width: a resizable area would rather squeeze it (fields drawn over each
    // other) than scroll.
    void fit_content()
    {
        QWidget* content = widget();
        if (!content)
            return;
        const int w = viewport()->width();
        const int h = content->hasHeightForWidth() ? content->heightForWidth(w) : content->sizeHint().height();
        if (content->minimumHeight() != h)
            content->setMinimumHeight(h);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        fit_content();
    }
};

}  // namespace

void set_button_style(QPushButton* button, ButtonStyle style)
{
    const char* name = "default";
    switch (style) {
    case ButtonStyle::Default:
        name = "default";
        break;
    case ButtonStyle::Primary:
        name = "primary";
        break;
    case ButtonStyle::Danger:
        name = "danger";
        break;
    case ButtonStyle::Ghost:
        name = "ghost";
        break;
    }
    button->setProperty("buttonStyle", QString::fromLatin1(name));
    button->style()->unpolish(button);
    button->style()->polish(button);
}

Dialog::Dialog(DialogSpec dialog_spec, QWidget* parent) : QFrame(parent), m_spec(std::move(dialog_spec))
{
    setObjectName(m_spec.id.isEmpty() ? QStringLiteral("dialog") : m_spec.id);
    setProperty("quorvexRole", QStringLiteral("dialog"));
    set_key_context(this, QStringLiteral("Dialog"));
    setFocusPolicy(Qt::ClickFocus);
    setFixedWidth(m_spec.width);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 16, 16);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(m_spec.title, this);
    title->setObjectName(QStringLiteral("dialog-title"));
    title->setWordWrap(true);
    header->addWidget(title, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("dialog-close"));
    close->setIcon(themed_icon("icons/x.svg", IconTone::Muted));
    close->setToolTip(Kit::text(KitText::Close));
    close->setFocusPolicy(Qt::NoFocus);
    connect(close, &QToolButton::clicked, this, &Dialog::dismiss);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    if (m_spec.content) {
        m_content = m_spec.content;
        auto* body = new DialogBody(this);
        body->setWidget(m_content);
        m_content->setAutoFillBackground(false);
        m_content->installEventFilter(this);
        column->addWidget(body, 1);
        m_spec.content = nullptr;
    }
    if (m_spec.pinned) {
        m_pinned = m_spec.pinned;
        m_pinned->setParent(this);
        m_pinned->installEventFilter(this);
        column->addWidget(m_pinned);
        m_spec.pinned = nullptr;
    }

    if (m_spec.footer) {
        m_spec.footer->setParent(this);
        column->addWidget(m_spec.footer);
        m_spec.footer = nullptr;
    } else if (m_spec.show_cancel || m_spec.show_confirm) {
        auto* footer = new QHBoxLayout;
        footer->addStretch(1);
        if (m_spec.show_cancel) {
            m_cancel = new QPushButton(
                m_spec.cancel_label.isEmpty() ? Kit::text(KitText::Cancel) : m_spec.cancel_label, this);
            m_cancel->setObjectName(m_spec.cancel_id);
            connect(m_cancel, &QPushButton::clicked, this, &Dialog::cancel);
            footer->addWidget(m_cancel);
        }
        if (m_spec.show_confirm) {
            m_confirm = new QPushButton(
                m_spec.confirm_label.isEmpty() ? Kit::text(KitText::Confirm) : m_spec.confirm_label, this);
            m_confirm->setObjectName(m_spec.confirm_id);
            set_button_style(m_confirm, m_spec.confirm_style);
            connect(m_confirm, &QPushButton::clicked, this, &Dialog::confirm);
            footer->addWidget(m_confirm);
        }
        column->addLayout(footer);
    }

    on_action<Cancel>(this, [this](const Cancel&) { dismiss(); });
    on_action<Confirm>(this, [this](const Confirm&) { confirm(); });
}

bool Dialog::eventFilter(QObject* watched, QEvent* event)
{
    // The content's layout changed (fields shown or hidden): the card
    // follows once the layouts have settled.
    if ((watched == m_content || watched == m_pinned) && event->type() == QEvent::LayoutRequest)
        schedule_refit();
    return QFrame::eventFilter(watched, event);
}

void Dialog::schedule_refit()
{
    if (m_refit_pending)
        return;
    m_refit_pending = true;
    QTimer::singleShot(0, this, [this] {
        m_refit_pending = false;
        // The only scroll area among the card's own children is its body.
        if (auto* body = static_cast<DialogBody*>(
                findChild<QScrollArea*>(QStringLiteral("dialog-body"), Qt::FindDirectChildrenOnly))) {
            body->fit_content();
            body->updateGeometry();
        }
        if (auto* layer = qobject_cast<DialogLayer*>(parentWidget()); layer && isVisible())
            layer->refit(this);
    });
}

void Dialog::close_if(const std::function<bool()>& handler)
{
    if (handler && !handler())
        return;
    Q_EMIT closed();
}

void Dialog::confirm() { close_if(m_spec.on_confirm); }
void Dialog::cancel() { close_if(m_spec.on_cancel); }
void Dialog::dismiss() { close_if(m_spec.on_close ? m_spec.on_close : m_spec.on_cancel); }

DialogLayer::DialogLayer(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("dialog-layer"));
    hide();
    // The first child, so the first deleted: when the layer goes, its stack
    // is gone before its dialogs are deleted, and a focus change their
    // deletion causes must not reach keep_focus.
    auto* focus_watch = new QObject(this);
    connect(qApp, &QApplication::focusChanged, focus_watch, [this](QWidget*, QWidget* now) { keep_focus(now); });
}

Dialog* DialogLayer::top() const
{
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it)
        if (it->dialog)
            return it->dialog;
    return nullptr;
}

Dialog* DialogLayer::open(DialogSpec dialog_spec)
{
    QWidget* previous = QApplication::focusWidget();
    if (Dialog* current = top())
        current->hide();
    auto* dialog = new Dialog(std::move(dialog_spec), this);  // owned by the layer
    m_stack.push_back({dialog, previous});
    connect(dialog, &Dialog::closed, this, [this, dialog] { on_closed(dialog); });
    setGeometry(parentWidget()->rect());
    show();
    raise();
    // Toasts stay readable above the dim.
    if (auto* toasts = parentWidget()->findChild<NotificationLayer*>(QString(), Qt::FindDirectChildrenOnly))
        toasts->raise();
    dialog->show();
    center(dialog);
    QWidget* first = nullptr;
    for (QWidget* area : {dialog->content(), dialog->pinned()}) {
        if (!area || first)
            continue;
        if (area->focusPolicy() & Qt::TabFocus) {
            first = area;
            break;
        }
        for (QWidget* w : area->findChildren<QWidget*>())
            if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(dialog)) {
                first = w;
                break;
            }
    }
    if (!first && dialog->confirm_button())
        first = dialog->confirm_button();
    (first ? first : dialog)->setFocus(Qt::OtherFocusReason);
    return dialog;
}

void DialogLayer::close_top()
{
    if (Dialog* dialog = top())
        on_closed(dialog);
}

void DialogLayer::close(Dialog* dialog)
{
    const bool open = std::any_of(m_stack.begin(), m_stack.end(), [dialog](const Entry& e) { return e.dialog == dialog; });
    if (dialog && open)
        on_closed(dialog);
}

void DialogLayer::on_closed(Dialog* dialog)
{
    QPointer<QWidget> previous;
    for (auto it = m_stack.begin(); it != m_stack.end(); ++it) {
        if (it->dialog == dialog) {
            previous = dialog->return_focus() ? dialog->return_focus() : it->previous_focus.data();
            m_stack.erase(it);
            break;
        }
    }
    dialog->hide();
    dialog->deleteLater();
    // Drop entries whose dialogs are gone.
    std::erase_if(m_stack, [](const Entry& e) { return !e.dialog; });
    if (Dialog* next = top()) {
        next->show();
        center(next);
        next->setFocus(Qt::OtherFocusReason);
        return;
    }
    hide();
    if (previous)
        previous->setFocus(Qt::OtherFocusReason);
}

void DialogLayer::center(Dialog* dialog)
{
    if (QLayout* column = dialog->layout())
        column->activate();
    const DialogSpec& spec = dialog->spec();
    const int w = dialog->width();
    const int top = static_cast<int>(height() * spec.top_fraction);
    const int tallest = std::max(dialog->minimumSizeHint().height(),
                                 std::min(static_cast<int>(height() * spec.max_height_fraction), height() - top));
    const int h = std::min(dialog->sizeHint().height(), tallest);
    dialog->setGeometry((width() - w) / 2, top, w, h);
}

void DialogLayer::keep_focus(QWidget* now)
{
    Dialog* dialog = top();
    if (!dialog || !now || now->window() != window())
        return;
    if (dialog == now || dialog->isAncestorOf(now))
        return;
    dialog->setFocus(Qt::OtherFocusReason);
}

void DialogLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Kit::theme().overlay);
}

void DialogLayer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (Dialog* dialog = top())
        center(dialog);
}

DialogLayer* dialog_layer(QWidget* anywhere)
{
    if (!anywhere)
        return nullptr;
    return anywhere->window()->findChild<DialogLayer*>(QStringLiteral("dialog-layer"));
}

Dialog* open_dialog(QWidget* anywhere, DialogSpec dialog_spec)
{
    DialogLayer* layer = dialog_layer(anywhere);
    return layer ? layer->open(std::move(dialog_spec)) : nullptr;
}

bool has_open_dialog(QWidget* anywhere)
{
    DialogLayer* layer = dialog_layer(anywhere);
    return layer && layer->has_open_dialog();
}

void close_top_dialog(QWidget* anywhere)
{
    if (DialogLayer* layer = dialog_layer(anywhere))
        layer->close_top();
}

}  // namespace quorvex::ui
