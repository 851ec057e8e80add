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

struct ProgramsQuestion {
    QString title;
    QString message;
    QString confirm;
    QString cancel;
};
// The texts for the tabs named `tabs` (at least one), in the language in effect.
ProgramsQuestion running_programs_question(const QStringList& tabs);

// What the title elements of the local terminals read whose shells run a
// program in front, in the order the tabs were opened.
QStringList tabs_running_programs(const Workspace& workspace);

// Opens the question over `anywhere`'s window; `on_confirm` runs when the
// user chooses to end the programs.
QPointer<ui::Dialog> ask_running_programs_question(QWidget* anywhere, const QStringList& tabs,
                                                   std::function<void()> on_confirm);

} // namespace quorvex::workspace
