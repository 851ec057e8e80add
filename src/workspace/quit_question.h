#pragma once

// The quit question about local terminals whose shells run a program in
// front (an editor with unsaved text, a long command): quitting would end
// those programs, so the window asks first, naming the tabs. Main thread only.

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace quorvex::ui {
class Dialog;
}

namespace quorvex::workspace {

class Workspace;

// The texts of a question whose confirm button ends something (programs,
// transfers) on the way out.
struct EndingQuestion {
    QString title;
    QString message;
    QString confirm;
    QString cancel;
};

// Opens `texts` over `anywhere`'s window as the dialog "<id>-dialog", its
// message in "<id>-message" and its confirm button styled as dangerous;
// `on_confirm` runs when the user confirms.
QPointer<ui::Dialog> ask_ending_question(QWidget* anywhere, const QString& id, const EndingQuestion& texts,
                                         std::function<void()> on_confirm);

// The texts for the tabs named `tabs` (at least one), in the language in effect.
EndingQuestion running_programs_question(const QStringList& tabs);

// What the title elements of the local terminals read whose shells run a
// program in front, in the order the tabs were opened.
QStringList tabs_running_programs(const Workspace& workspace);

// Opens the question over `anywhere`'s window; `on_confirm` runs when the
// user chooses to end the programs.
QPointer<ui::Dialog> ask_running_programs_question(QWidget* anywhere, const QStringList& tabs,
                                                   std::function<void()> on_confirm);

} // namespace quorvex::workspace
