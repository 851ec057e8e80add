#pragma once

// The small dialogs of the pane operations: the delete confirmation, the
// name dialog of new entries and renames, and the connection-lost notice.
// None of them touches a file: each answers with an explorer command sent
// to its explorer (ExplorerAction from `sender`, after the current event),
// and the pane operations carry it out. Main thread only.

#include "explorer/operation_rules.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;

namespace quorvex::ui {
class Dialog;
}

namespace quorvex::explorer {

// Where a dialog's answer goes: the explorer's id, the widget it is
// dispatched from (the SFTP tab; a closed tab takes its dialogs' answers
// with it) and, for answers that belong to one connection attempt, the
// attempt's number.
struct AnswerTarget {
    QWidget* sender = nullptr;
    std::uint64_t explorer_id = 0;
    std::optional<std::uint64_t> attempt;
};

// Sends `command` to the target's explorer once the current event is done.
void send_answer(const AnswerTarget& target, ExplorerCommand command);

// The identity every validation notice of the explorer's dialogs shares, so
// a newer one replaces the one shown.
inline constexpr const char* kFormErrorIdentity = "explorer-form-error";

// "删除" sends RunOperation(Delete) for `names` in `directory`.
ui::Dialog* open_delete_confirmation(QWidget* window, const AnswerTarget& target, PaneSide side,
                                     std::vector<std::string> names, std::string directory);

// The name dialog's form: the label and the name field "entry-name".
class NameForm : public QWidget
{
    Q_OBJECT

public:
    NameForm(const QString& label, const QString& text, QWidget* parent = nullptr);
    QLineEdit* input() const { return m_input; }

private:
    QLineEdit* m_input;
};

// `taken`: the names the pane lists now; the commit sends RunOperation
// (Create or Rename) for the entries of `directory` and leaves the focus in
// `list`, the pane's file list, where the entry will be selected. A new
// entry's default name is selected, so that typing replaces it.
ui::Dialog* open_name_dialog(QWidget* window, const AnswerTarget& target, PaneSide side, NameDialogKind kind,
                             std::vector<std::string> taken, std::string directory, QWidget* list = nullptr);

// "重新连接" (when offered) sends Reconnect with the target's attempt.
ui::Dialog* open_connection_lost_dialog(QWidget* window, const AnswerTarget& target, const ConnectionLostNotice& notice);

} // namespace quorvex::explorer
