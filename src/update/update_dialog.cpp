#include "update/update_dialog.h"

#include "shared/dialog_pieces.h"
#include "shared/theme_follow.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/kit.h"
#include "update/dialog_rules.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace quorvex::update {
namespace {

QLabel* text_line(const std::string& text, const QString& id, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setObjectName(id);
    label->setAccessibleName(label->text());
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(shared::css_color(color)));
    return label;
}

// Release notes come from the feed: the view loads no image or style and
// follows no link by itself; a click on an https link opens the browser.
class NotesView : public QTextBrowser
{
public:
    explicit NotesView(QWidget* parent) : QTextBrowser(parent)
    {
        setOpenLinks(false);
        setOpenExternalLinks(false);
        connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
            if (url.scheme() == QStringLiteral("https") && !url.host().isEmpty())
                QDesktopServices::openUrl(url);
        });
    }

    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// The card follows its content (notes laid out, a progress line that came
// or went), once the layouts have settled.
void refit_dialog_of(QWidget* inside)
{
    QTimer::singleShot(0, inside, [inside] {
        for (QWidget* up = inside; up; up = up->parentWidget()) {
            auto* dialog = qobject_cast<ui::Dialog*>(up);
            ui::DialogLayer* layer = dialog ? qobject_cast<ui::DialogLayer*>(dialog->parentWidget()) : nullptr;
            if (layer) {
                layer->refit(dialog);
                return;
            }
        }
    });
}

QWidget* notes_box(const UpdateDialogView& view, QWidget* parent)
{
    const ui::Theme& theme = ui::Kit::theme();
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("update-notes"));
    box->setAccessibleName(QString::fromStdString(*view.notes));
    box->setStyleSheet(QStringLiteral("QFrame#update-notes { border: 1px solid %1; border-radius: %2px; }")
                           .arg(shared::css_color(theme.border))
                           .arg(theme.radius));
    auto* layout = new QVBoxLayout(box);
    const int margin = qRound(theme.rem(0.75));
    layout->setContentsMargins(margin, margin, margin, margin);
    auto* notes = new NotesView(box);
    notes->setObjectName(QString::fromStdString(view.notes_id));
    notes->setFrameShape(QFrame::NoFrame);
    notes->setStyleSheet(QStringLiteral("QTextBrowser { border: none; background: transparent; }"));
    notes->setMarkdown(QString::fromStdString(*view.notes));
    // As tall as the notes, up to 18 rem with the margins; longer notes scroll.
    const int limit = qRound(theme.rem(18)) - 2 * margin - 2;
    QObject::connect(notes->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, notes,
                     [notes, limit](const QSizeF& size) {
                         notes->setFixedHeight(std::min(limit, qCeil(size.height()) + 2 * notes->frameWidth()));
                         refit_dialog_of(notes);
                     });
    notes->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(notes);
    return box;
}

QWidget* progress_block(const DialogProgress& progress, QWidget* parent)
{
    const ui::Theme& theme = ui::Kit::theme();
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(qRound(theme.rem(0.25)));
    column->addWidget(text_line(progress.line, QStringLiteral("update-progress"), theme.muted_foreground, block));
    auto* bar = new QProgressBar(block);
    bar->setObjectName(QStringLiteral("update-progress-bar"));
    bar->setRange(0, 100);
    bar->setValue(progress.percent);
    bar->setTextVisible(false);
    column->addWidget(bar);
    return block;
}

// The old widgets leave the tree at once (a re-render may come from one of
// their own signals, so they are deleted later).
void clear_layout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

}  // namespace

UpdateDialogBody::UpdateDialogBody(Updater& updater, RestartImpactFn restart_impact, QWidget* origin, QWidget* parent)
    : QWidget(parent), m_updater(updater), m_restart_impact(std::move(restart_impact)), m_origin(origin),
      m_column(new QVBoxLayout(this)), m_footer(new QWidget(this))
{
    setObjectName(QStringLiteral("update-dialog"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(qRound(ui::Kit::theme().rem(0.75)));
    QFont body_font = font();
    body_font.setPixelSize(qRound(ui::Kit::theme().rem(0.875)));
    setFont(body_font);
    m_footer->setObjectName(QStringLiteral("dialog-footer"));
    auto* row = new QHBoxLayout(m_footer);
    row->setContentsMargins(0, 0, 0, 0);
    connect(&updater, &Updater::status_changed, this, &UpdateDialogBody::render);
    shared::follow_theme(this, [this] { render(); });
    render();
}

void UpdateDialogBody::render()
{
    const UpdateStatus status = m_updater.status_view();
    const RestartImpact impact = status.state.is(UpdateState::Kind::Ready) && m_restart_impact ? m_restart_impact()
                                                                                              : RestartImpact{};
    const UpdateDialogView view = update_dialog_view(status, impact);
    const ui::Theme& theme = ui::Kit::theme();

    clear_layout(m_column);
    m_column->addWidget(text_line(view.version_line, QStringLiteral("update-version"), theme.muted_foreground, this));
    if (view.notes)
        m_column->addWidget(notes_box(view, this));
    if (view.progress)
        m_column->addWidget(progress_block(*view.progress, this));
    if (view.problem)
        m_column->addWidget(text_line(*view.problem, QStringLiteral("update-problem"), theme.danger, this));
    if (view.restart_note)
        m_column->addWidget(text_line(*view.restart_note, QStringLiteral("update-restart-note"), theme.warning, this));

    // The card's title follows the version (it goes when a channel change forgets it).
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* title = up->findChild<QLabel*>(QStringLiteral("dialog-title"))) {
            title->setText(QString::fromStdString(view.title));
            break;
        }
    }
    render_footer(view);
    refit_dialog_of(this);
}

void UpdateDialogBody::render_footer(const UpdateDialogView& view)
{
    // A pressed button that goes would hand the focus to the next widget,
    // the notes, which then scroll to their cursor: the footer keeps it and
    // gives it to the new dismiss button.
    const bool had_focus = m_footer->isAncestorOf(QApplication::focusWidget());
    if (had_focus)
        m_footer->setFocus(Qt::OtherFocusReason);
    clear_layout(m_footer->layout());
    auto* row = static_cast<QHBoxLayout*>(m_footer->layout());
    row->addStretch(1);
    QPushButton* dismiss = shared::dialog_close_button(QString::fromStdString(view.dismiss_text), m_footer);
    row->addWidget(dismiss);
    if (had_focus)
        dismiss->setFocus(Qt::OtherFocusReason);
    if (!view.action)
        return;
    auto* button = new QPushButton(QString::fromStdString(view.action->text), m_footer);
    button->setObjectName(QString::fromStdString(view.action->id));
    button->setDefault(true);
    ui::set_button_style(button, ui::ButtonStyle::Primary);
    const DialogAction::Kind kind = view.action->kind;
    QPointer<QWidget> origin(m_origin);
    connect(button, &QPushButton::clicked, button, [origin, kind] {
        if (!origin)
            return;  // the window went away
        switch (kind) {
        case DialogAction::Kind::Restart:
            ui::dispatch(RestartToUpdate{}, origin);
            return;
        case DialogAction::Kind::OpenDownloadPage:
            ui::dispatch(OpenDownloadPage{}, origin);
            return;
        case DialogAction::Kind::Download:
            ui::dispatch(DownloadUpdate{}, origin);
            return;
        }
    });
    row->addWidget(button);
}

ui::Dialog* open_update_dialog(QWidget* origin, Updater& updater, RestartImpactFn restart_impact)
{
    auto* body = new UpdateDialogBody(updater, std::move(restart_impact), origin);
    const UpdateDialogView view = update_dialog_view(updater.status_view(), RestartImpact{});
    ui::DialogSpec spec;
    spec.id = QStringLiteral("update-dialog-card");
    spec.title = QString::fromStdString(view.title);
    spec.content = body;
    spec.footer = body->footer();
    spec.width = qRound(ui::Kit::theme().rem(32));
    ui::Dialog* dialog = ui::open_dialog(origin, std::move(spec));
    if (!dialog) {
        body->deleteLater();  // its footer with it
        return nullptr;
    }
    body->render();  // now inside the card: the title label is reachable
    return dialog;
}

}  // namespace quorvex::update
