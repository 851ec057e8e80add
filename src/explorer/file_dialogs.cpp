/*
 * Builds the explorer's delete, name and connection-lost dialogs. Each opener fills a
 * ui::DialogSpec, gives it to ui::open_dialog and returns the dialog it got. The answer comes
 * later, when the spec's on_confirm closure runs: it holds its own copies of what it needs,
 * because the opener's arguments are gone by then, and passes a command to send_answer. That
 * function tags the command with the target's explorer id and attempt.
 */
#include "explorer/file_dialogs.h"

#include "explorer/explorer_internal.h"
#include "shared/dialog_pieces.h"
#include "ui/actions.h"
#include "ui/dialog_layer.h"
#include "ui/dispatch.h"
#include "ui/notifications.h"
#include "ui/text.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvex::explorer {
namespace {

QLabel* body_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("dialog-message"));
    // QLabel would otherwise guess the format, and a message that happens to contain tags would be
    // drawn as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QWidget* message_content(const QString& text)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(body_label(text, content));
    return content;
}

} // namespace

void send_answer(const AnswerTarget& target, ExplorerCommand command)
{
    // Without a sender there is nothing to dispatch from, so the command is dropped silently.
    if (!target.sender)
        return;
    ui::dispatch_later(std::make_unique<ExplorerAction>(target.explorer_id, std::move(command), target.attempt),
                       target.sender);
}

ui::Dialog* open_delete_confirmation(QWidget* window, const AnswerTarget& target, PaneSide side,
                                     std::vector<std::string> names, std::string directory)
{
    ui::DialogSpec dialog_spec;
    dialog_spec.id = QStringLiteral("delete-confirmation");
    dialog_spec.title = qtext(delete_title(names));
    dialog_spec.content = message_content(qtext(delete_description(side)));
    dialog_spec.confirm_id = QStringLiteral("delete-confirm");
    dialog_spec.confirm_label = Quorvex::tr("删除");
    dialog_spec.confirm_style = ui::ButtonStyle::Danger;
    dialog_spec.cancel_id = QStringLiteral("delete-cancel");
    dialog_spec.cancel_label = Quorvex::tr("取消");
    // The title must be built before this line, which moves names away. The closure is not
    // mutable, so its captures are const and the command gets copies of names and directory.
    dialog_spec.on_confirm = [target, side, names = std::move(names), directory = std::move(directory)] {
        send_answer(target, command::RunOperation{side, DeleteEntries{names}, directory});
        return true;
    };
    return ui::open_dialog(window, std::move(dialog_spec));
}

NameForm::NameForm(const QString& label, const QString& text, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("name-form"));
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    m_input = new QLineEdit(text, this);
    m_input->setObjectName(QStringLiteral("entry-name"));
    auto* caption = new QLabel(label, this);
    caption->setObjectName(QStringLiteral("entry-name-label"));
    caption->setBuddy(m_input);
    form->addRow(caption, m_input);
}

ui::Dialog* open_name_dialog(QWidget* window, const AnswerTarget& target, PaneSide side, NameDialogKind kind,
                             std::vector<std::string> taken, std::string directory, QWidget* list)
{
    const NameDialogTexts texts = name_dialog_texts(kind);
    auto* form = new NameForm(qtext(texts.label), qtext(texts.initial_text));
    ui::DialogSpec dialog_spec;
    dialog_spec.id = QStringLiteral("name-dialog");
    dialog_spec.title = qtext(texts.title);
    dialog_spec.content = form;
    dialog_spec.footer = shared::dialog_button_row(QStringLiteral("commit"), qtext(texts.button));
    QPointer<QLineEdit> input = form->input();
    // The closure below needs the dialog, which exists only once open_dialog has returned. Both
    // share this box: it starts null, is filled afterwards, and its QPointer goes null again if
    // the dialog is destroyed.
    auto dialog_handle = std::make_shared<QPointer<ui::Dialog>>();
    dialog_spec.on_confirm = [target, side, kind, taken = std::move(taken), directory = std::move(directory), input,
                              dialog_handle, list = QPointer<QWidget>(list)] {
        if (!input)
            return true;
        const std::string text = input->text().toStdString();
        // The text is checked exactly as typed, against the names captured at opening. A problem
        // is shown as a notice, and the closure returns false before any command is sent.
        if (const std::optional<std::string> problem = name_problem(text, taken, kind)) {
            ui::notify(input, ui::Notification::error(qtext(*problem), QString::fromLatin1(kFormErrorIdentity)));
            return false;
        }
        PaneOperation operation = kind.rename_of ? PaneOperation(RenameEntry{*kind.rename_of, text})
                                                 : PaneOperation(CreateEntry{text, kind.new_kind});
        // The directory is the one given at opening, so the command still names it if the pane has
        // moved on since.
        send_answer(target, command::RunOperation{side, std::move(operation), directory});
        // The entry is selected in the list once made: F2 or Delete is meant
        // for it, wherever the dialog was started from (a toolbar menu, the host tree).
        if (*dialog_handle && list)
            (*dialog_handle)->return_focus_to(list);
        return true;
    };
    ui::Dialog* dialog = ui::open_dialog(window, std::move(dialog_spec));
    if (!dialog)
        return nullptr;
    *dialog_handle = dialog;
    // Enter in the field commits, like the primary button.
    QObject::connect(form->input(), &QLineEdit::returnPressed, dialog, [dialog] { dialog->confirm(); });
    QLineEdit* field = form->input();
    // A rename starts with nothing selected, so typing adds to the text instead of replacing it.
    if (kind.rename_of) {
        field->deselect();
    } else {
        // The default name is a suggestion: typing replaces it (a file's extension stays).
        const qsizetype dot = kind.new_kind == NewEntryKind::File ? field->text().lastIndexOf(QLatin1Char('.')) : -1;
        // For "notes.txt" the dot is at 5, so "notes" is selected; "a.tar.gz" selects "a.tar". A
        // leading dot as in ".env" gives 0 and a folder gives -1, and both select the whole text.
        field->setSelection(0, dot > 0 ? dot : field->text().size());
    }
    // QLineEdit selects all its text when focus arrives by Tab, but not with the default reason of
    // setFocus(), so the selection made above survives.
    field->setFocus();
    return dialog;
}

ui::Dialog* open_connection_lost_dialog(QWidget* window, const AnswerTarget& target, const ConnectionLostNotice& notice)
{
    ui::DialogSpec dialog_spec;
    dialog_spec.id = QStringLiteral("connection-lost-dialog");
    dialog_spec.title = qtext(notice.title);
    dialog_spec.content = message_content(qtext(notice.message));
    dialog_spec.confirm_style = ui::ButtonStyle::Default;
    if (notice.offers_reconnect) {
        dialog_spec.confirm_id = QStringLiteral("reconnect");
        dialog_spec.confirm_label = Quorvex::tr("重新连接");
        dialog_spec.cancel_label = Quorvex::tr("取消");
        dialog_spec.on_confirm = [target] {
            send_answer(target, command::Reconnect{});
            return true;
        };
    } else {
        // No on_confirm is set in this branch: acknowledging the notice sends nothing to the
        // explorer.
        dialog_spec.confirm_id = QStringLiteral("acknowledge");
        dialog_spec.confirm_label = Quorvex::tr("知道了");
        dialog_spec.show_cancel = false;
    }
    return ui::open_dialog(window, std::move(dialog_spec));
}

} // namespace quorvex::explorer
