/*
 * Shows the updater's state as a dialog whose sections come and go. Each status change runs
 * render(), which derives an UpdateDialogView from the status and brings the widgets in line with
 * it, creating, changing or dropping only what differs. The column runs from version through
 * notes, progress and problem to the restart note, and insert positions are computed from the
 * sections present. The card is refitted when a change may alter its height, and the footer's
 * action button dispatches an action from the widget that opened the dialog.
 */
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

QLabel* text_line(const QString& id, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(id);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Leaves an unchanged label alone, as status changes may arrive often. The accessible name is set
// together with the text, so texts should be changed through here to keep the two equal.
void set_line_text(QLabel* label, const std::string& text)
{
    const QString shown = QString::fromStdString(text);
    if (label->text() == shown)
        return;
    label->setText(shown);
    label->setAccessibleName(shown);
}

// Replaces the widget's whole style sheet, so it suits only widgets that need no other rule.
void set_text_color(QWidget* widget, const QColor& color)
{
    widget->setStyleSheet(QStringLiteral("color: %1;").arg(shared::css_color(color)));
}

// Release notes come from the feed: the view loads no image or style and
// follows no link by itself; a click on an https link opens the browser.
class NotesView : public QTextBrowser
{
public:
    explicit NotesView(QWidget* parent) : QTextBrowser(parent)
    {
        // With link opening off, a click still emits anchorClicked, and the handler below decides.
        // A relative link has no scheme and an http link has the wrong one, so neither opens
        // anything.
        setOpenLinks(false);
        setOpenExternalLinks(false);
        connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
            if (url.scheme() == QStringLiteral("https") && !url.host().isEmpty())
                QDesktopServices::openUrl(url);
        });
    }

    // An invalid variant means that there is no such resource, whatever type or address the
    // document asks for.
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// The card follows its content (notes laid out, a progress line that came
// or went), once the layouts have settled.
void refit_dialog_of(QWidget* inside)
{
    // Waits for the next turn of the event loop. Passing the widget as context drops the call if
    // the widget is deleted before then.
    QTimer::singleShot(0, inside, [inside] {
        for (QWidget* up = inside; up; up = up->parentWidget()) {
            auto* dialog = qobject_cast<ui::Dialog*>(up);
            // Only a dialog that sits directly in a DialogLayer can be refitted. While the body is
            // not yet in a card the walk finds none and nothing happens.
            ui::DialogLayer* layer = dialog ? qobject_cast<ui::DialogLayer*>(dialog->parentWidget()) : nullptr;
            if (layer) {
                layer->refit(dialog);
                return;
            }
        }
    });
}

// The view must have notes, as they are dereferenced without a test; place_notes calls this only
// in that case.
QWidget* notes_box(const UpdateDialogView& view, QWidget* parent)
{
    const ui::Theme& theme = ui::Kit::theme();
    auto* box = new QFrame(parent);
    // The selector in style_notes_box matches this name, so the two must change together.
    box->setObjectName(QStringLiteral("update-notes"));
    box->setAccessibleName(QString::fromStdString(*view.notes));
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
    // Wrapping makes the height depend on the width, so it is taken anew at each size change. If
    // one rem is 16 pixels, the limit is 288 - 2 * 12 - 2 = 262: notes 100 pixels tall get their
    // own height, while notes of 900 get 262 and a scroll bar.
    QObject::connect(notes->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, notes,
                     [notes, limit](const QSizeF& size) {
                         notes->setFixedHeight(std::min(limit, qCeil(size.height()) + 2 * notes->frameWidth()));
                         refit_dialog_of(notes);
                     });
    notes->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(notes);
    return box;
}

// Kept apart from the building of the box so that a theme change can repeat it without laying out
// new notes. The selector limits the border to the frame itself and leaves its children alone.
void style_notes_box(QWidget* box)
{
    const ui::Theme& theme = ui::Kit::theme();
    box->setStyleSheet(QStringLiteral("QFrame#update-notes { border: 1px solid %1; border-radius: %2px; }")
                           .arg(shared::css_color(theme.border))
                           .arg(theme.radius));
}

// An old widget leaves the tree at once (a re-render may come from one of
// its own signals, so it is deleted later).
void drop_widget(QWidget* widget)
{
    // Null is accepted, as an empty slot and a stretch item in a layout both lead here without a
    // widget.
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// takeAt hands over the item but not the widget it manages, so the two are released separately:
// the item now, the widget later.
void clear_layout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        drop_widget(item->widget());
        delete item;
    }
}

// Where a section goes: after the sections before it that are shown.
int index_after(std::initializer_list<const QWidget*> before)
{
    return static_cast<int>(std::count_if(before.begin(), before.end(), [](const QWidget* w) { return w; }));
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
    m_version = text_line(QStringLiteral("update-version"), this);
    m_column->addWidget(m_version);
    m_footer->setObjectName(QStringLiteral("dialog-footer"));
    // Passing the footer as parent installs this layout on it; render_footer fetches it again and
    // relies on its type.
    auto* row = new QHBoxLayout(m_footer);
    row->setContentsMargins(0, 0, 0, 0);
    connect(&updater, &Updater::status_changed, this, &UpdateDialogBody::render);
    shared::follow_theme(this, [this] { restyle(); });
    // Only the version line and the footer exist at this point. Sections that render() makes later
    // get their colours when they are created.
    restyle();
    render();
}

void UpdateDialogBody::render()
{
    const UpdateStatus status = m_updater.status_view();
    // The callback is asked only in the Ready state and may be empty; otherwise a default impact
    // stands in.
    const RestartImpact impact = status.state.is(UpdateState::Kind::Ready) && m_restart_impact ? m_restart_impact()
                                                                                              : RestartImpact{};
    const UpdateDialogView view = update_dialog_view(status, impact);

    // Has to be compared before the next line overwrites the label's text.
    const bool version_changed = m_version->text() != QString::fromStdString(view.version_line);
    set_line_text(m_version, view.version_line);
    // The sections are placed from top to bottom, because each index is counted from the slots
    // above it, which must be up to date by then.
    bool reshaped = place_notes(view);
    // The compound assignment evaluates its right side in any case. A short-circuiting || would
    // skip placing the later sections once one had changed.
    reshaped |= place_progress(view);
    reshaped |= place_line(m_problem, view.problem, QStringLiteral("update-problem"),
                           index_after({m_version, m_notes, m_progress}));
    reshaped |= place_line(m_restart_note, view.restart_note, QStringLiteral("update-restart-note"),
                           index_after({m_version, m_notes, m_progress, m_problem}));

    // The card's title follows the version (it goes when a channel change forgets it).
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        // Climbs until an ancestor contains the title label. During the constructor's render the
        // body is usually in no card yet, so open_update_dialog renders again afterwards.
        if (auto* title = up->findChild<QLabel*>(QStringLiteral("dialog-title"))) {
            if (title->text() != QString::fromStdString(view.title))
                title->setText(QString::fromStdString(view.title));
            break;
        }
    }
    const auto footer = std::make_pair(view.dismiss_text, view.action);
    // The footer is rebuilt only when its texts or its action differ, so progress updates leave
    // the buttons and their focus alone.
    if (m_footer_shown != footer) {
        m_footer_shown = footer;
        render_footer(view);
        reshaped = true;
    }
    if (reshaped || version_changed)
        refit_dialog_of(this);
}

// Makes, changes or drops one optional line and returns whether the card may need a new height.
// The index matters only when the label is made; an existing label keeps its place.
bool UpdateDialogBody::place_line(QPointer<QLabel>& slot, const std::optional<std::string>& text, const QString& id,
                                  int index)
{
    if (!text) {
        if (!slot)
            return false;
        drop_widget(slot);
        // The deletion is deferred, so the QPointer would not turn null by itself yet, and
        // index_after would still count the old label.
        slot = nullptr;
        return true;
    }
    const bool made = !slot;
    if (made) {
        slot = text_line(id, this);
        // Styled once, here and at a theme change: a new style sheet
        // re-polishes, which would lay the notes out anew.
        const ui::Theme& theme = ui::Kit::theme();
        // The address of the slot tells which line this is: the problem line gets the danger
        // colour, any other slot the warning colour.
        set_text_color(slot, &slot == &m_problem ? theme.danger : theme.warning);
        m_column->insertWidget(index, slot);
    }
    const bool changed = slot->text() != QString::fromStdString(*text);
    set_line_text(slot, *text);
    return made || changed;
}

bool UpdateDialogBody::place_notes(const UpdateDialogView& view)
{
    // The id is part of the key, so equal notes under another id are rebuilt too. Without notes
    // the key is empty, whereas the stored key of a shown box contains at least the line feed, so
    // the box is dropped.
    const std::string wanted = view.notes ? view.notes_id + '\n' + *view.notes : std::string();
    if (m_notes && wanted == m_notes_shown)
        return false;
    if (!m_notes && !view.notes)
        return false;
    // Changed notes get a new box instead of an update in place; for a first box the slot is null
    // and this does nothing.
    drop_widget(m_notes);
    m_notes = nullptr;
    m_notes_shown.clear();
    if (view.notes) {
        m_notes = notes_box(view, this);
        style_notes_box(m_notes);
        m_notes_shown = wanted;
        m_column->insertWidget(index_after({m_version}), m_notes);
    }
    return true;
}

bool UpdateDialogBody::place_progress(const UpdateDialogView& view)
{
    if (!view.progress) {
        if (!m_progress)
            return false;
        drop_widget(m_progress);
        m_progress = nullptr;
        return true;
    }
    const bool made = !m_progress;
    if (made) {
        const ui::Theme& theme = ui::Kit::theme();
        m_progress = new QWidget(this);
        auto* column = new QVBoxLayout(m_progress);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(qRound(theme.rem(0.25)));
        m_progress_line = text_line(QStringLiteral("update-progress"), m_progress);
        set_text_color(m_progress_line, theme.muted_foreground);
        column->addWidget(m_progress_line);
        m_progress_bar = new QProgressBar(m_progress);
        m_progress_bar->setObjectName(QStringLiteral("update-progress-bar"));
        m_progress_bar->setRange(0, 100);
        m_progress_bar->setTextVisible(false);
        column->addWidget(m_progress_bar);
        m_column->insertWidget(index_after({m_version, m_notes}), m_progress);
    }
    // Runs for a new section and an existing one alike, so building the widgets above needs no
    // text or value.
    set_line_text(m_progress_line, view.progress->line);
    if (m_progress_bar->value() != view.progress->percent)
        m_progress_bar->setValue(view.progress->percent);
    // Only the appearance of the section is reported, so a moving percentage does not refit the
    // card each time.
    return made;
}

// Sections not shown are skipped, since they take the current theme's colours when they are made.
void UpdateDialogBody::restyle()
{
    const ui::Theme& theme = ui::Kit::theme();
    set_text_color(m_version, theme.muted_foreground);
    if (m_progress_line)
        set_text_color(m_progress_line, theme.muted_foreground);
    if (m_problem)
        set_text_color(m_problem, theme.danger);
    if (m_restart_note)
        set_text_color(m_restart_note, theme.warning);
    if (m_notes)
        style_notes_box(m_notes);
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
    // Copied because the view is a reference that is gone by the time of a click.
    const DialogAction::Kind kind = view.action->kind;
    // The origin is not owned here and may be destroyed while the dialog is open; the QPointer
    // then turns null and the click does nothing.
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

// Returns null if no dialog could be opened. The body is made without a parent, so on that path it
// has to be deleted here.
ui::Dialog* open_update_dialog(QWidget* origin, Updater& updater, RestartImpactFn restart_impact)
{
    auto* body = new UpdateDialogBody(updater, std::move(restart_impact), origin);
    // Only the title is read from this view, so a default impact is enough; the render at the end
    // works with the real one.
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
