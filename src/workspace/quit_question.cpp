/*
 * Asks for confirmation before quitting ends programs in local terminals. tabs_running_programs
 * collects the tab texts, running_programs_question words them, and ask_running_programs_question
 * hands the result to ask_ending_question, which builds the dialog for any such question. Nothing
 * is remembered here: a confirmation reaches the caller only through on_confirm.
 */
#include "workspace/quit_question.h"

#include "ui/dialog_layer.h"
#include "ui/text.h"
#include "workspace/center_tab.h"
#include "workspace/workspace_view.h"

#include <QLabel>

namespace quorvex::workspace {

// The singular texts need exactly one name. An empty list would take the plural branch and leave a
// sentence without a subject, so callers check for tabs first.
EndingQuestion running_programs_question(const QStringList& tabs)
{
    QStringList quoted;
    for (const QString& tab : tabs)
        quoted << Quorvex::tr("「%1」").arg(tab);
    // Tabs a and b give 「a」、「b」; a single tab gives 「a」 without a separator.
    const QString names = quoted.join(Quorvex::tr("、"));
    // Whole sentences for one tab and for several, so that each language words them its own way.
    if (tabs.size() == 1)
        return {Quorvex::tr("结束程序并退出？", "one program"),
                Quorvex::tr("%1中有程序正在运行。退出会结束它，其中未保存的内容会丢失。").arg(names),
                Quorvex::tr("结束程序并退出", "one program"), Quorvex::tr("取消")};
    return {Quorvex::tr("结束程序并退出？"),
            Quorvex::tr("%1中有程序正在运行。退出会结束这些程序，其中未保存的内容会丢失。").arg(names),
            Quorvex::tr("结束程序并退出"), Quorvex::tr("取消")};
}

QStringList tabs_running_programs(const Workspace& workspace)
{
    QStringList tabs;
    for (const CenterTabPanel* panel : workspace.tabs_of_kind(ui::CenterTab::Kind::LocalTerminal))
        if (panel->runs_program())
            tabs << panel->tab_text();
    return tabs;
}

// The returned QPointer turns null once the dialog is destroyed, so a caller can keep it without
// tracking the dialog's lifetime.
QPointer<ui::Dialog> ask_ending_question(QWidget* anywhere, const QString& id, const EndingQuestion& texts,
                                         std::function<void()> on_confirm)
{
    auto* message = new QLabel(texts.message);
    message->setObjectName(id + QStringLiteral("-message"));
    message->setWordWrap(true);
    ui::DialogSpec dialog_spec;
    dialog_spec.id = id + QStringLiteral("-dialog");
    dialog_spec.title = texts.title;
    dialog_spec.content = message;
    dialog_spec.confirm_label = texts.confirm;
    dialog_spec.cancel_label = texts.cancel;
    dialog_spec.confirm_style = ui::ButtonStyle::Danger;
    dialog_spec.on_confirm = [on_confirm = std::move(on_confirm)] {
        on_confirm();
        return true;
    };
    return ui::open_dialog(anywhere, std::move(dialog_spec));
}

QPointer<ui::Dialog> ask_running_programs_question(QWidget* anywhere, const QStringList& tabs,
                                                   std::function<void()> on_confirm)
{
    return ask_ending_question(anywhere, QStringLiteral("quit-programs"), running_programs_question(tabs),
                               std::move(on_confirm));
}

} // namespace quorvex::workspace
