/*
 * Asks for a tab's custom title and passes the answer to a callback. open_rename_tab_dialog() puts
 * a RenameTabForm into a dialog; confirming, by the primary button or by Enter, runs the form's
 * commit(), which sends the typed text through rename_commit_title() and then to the callback. The
 * form itself changes no tab, so cancelling has nothing to undo.
 */
#include "shared/rename_tab_dialog.h"

#include "shared/dialog_pieces.h"
#include "shared/shared_rules.h"
#include "ui/dialog_layer.h"
#include "ui/kit.h"
#include "ui/text.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace quorvex::shared {

RenameTabForm::RenameTabForm(QString default_title, const QString& current_title, ApplyCustomTitle apply,
                             QWidget* parent)
    : QWidget(parent), m_default_title(std::move(default_title)), m_apply(std::move(apply))
{
    setObjectName(QStringLiteral("rename-tab-form"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(Quorvex::tr("标签名称"), this);
    label->setObjectName(QStringLiteral("tab-name-label"));
    column->addWidget(label);
    m_input = new QLineEdit(current_title, this);
    m_input->setObjectName(QStringLiteral("tab-name"));
    // Links the label to the field, so assistive tools can name the field by it.
    label->setBuddy(m_input);
    column->addWidget(m_input);
    // Reads the member because the parameter was moved from in the initialiser list.
    auto* description = new QLabel(Quorvex::tr("留空则使用「%1」。").arg(m_default_title), this);
    description->setObjectName(QStringLiteral("tab-name-description"));
    description->setProperty("textStyle", QStringLiteral("muted"));
    description->setWordWrap(true);
    column->addWidget(description);
}

// Returns true even without a callback, so no typed text is ever refused; an empty field is passed
// on like any other, together with the default title.
bool RenameTabForm::commit()
{
    if (m_apply)
        m_apply(rename_commit_title(m_input->text(), m_default_title));
    return true;
}

ui::Dialog* open_rename_tab_dialog(QWidget* anywhere, const QString& default_title, const QString& current_title,
                                   ApplyCustomTitle apply)
{
    // Checked before anything is built: the form and the footer start without a parent, so
    // returning here leaves nothing to free.
    if (!ui::dialog_layer(anywhere))
        return nullptr;
    auto* form = new RenameTabForm(default_title, current_title, std::move(apply));
    ui::DialogSpec dialog_spec;
    dialog_spec.id = QStringLiteral("rename-tab-dialog");
    dialog_spec.title = Quorvex::tr("重命名标签");
    dialog_spec.content = form;
    dialog_spec.footer = dialog_button_row(QStringLiteral("commit"), Quorvex::tr("保存"));
    // Captures the form as a bare pointer, which relies on the dialog keeping its content for as
    // long as it can be confirmed.
    dialog_spec.on_confirm = [form] { return form->commit(); };
    ui::Dialog* dialog = ui::open_dialog(anywhere, std::move(dialog_spec));
    if (!dialog)
        return nullptr;
    // Enter in the field saves, like the primary button.
    QObject::connect(form->input(), &QLineEdit::returnPressed, dialog, [dialog] { dialog->confirm(); });
    // Selecting the current title lets the first key typed replace it. This waits until the dialog
    // is open, when the field is part of a window that can give it the focus.
    form->input()->selectAll();
    form->input()->setFocus();
    return dialog;
}

} // namespace quorvex::shared
