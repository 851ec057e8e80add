#pragma once

// The transfer confirmation (TransferForm: what is moved where, the source
// list and the editable target) and the transfer question of a running
// batch (the conflict dialog). Confirming the first sends EnqueueTransfer;
// each answer of the second sends AnswerConflict once. Main thread only.

#include "explorer/file_dialogs.h"
#include "explorer/transfer_queue.h"
#include "explorer/transfer_rules.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace quorvex::explorer {

// Asks the user for one directory (prompt, starting directory) and hands
// the choice to the callback; no call when cancelled.
using DirectoryPicker = std::function<void(QWidget* parent, const QString& prompt, const QString& start,
                                           std::function<void(const QString&)> chosen)>;
// The system's directory chooser.
DirectoryPicker system_directory_picker();

struct TransferFormSpec {
    TransferDirection direction = TransferDirection::Upload;
    std::vector<TransferSource> sources;
    std::string endpoint; // "user@host:port"
    std::string target;   // the proposed target directory
    bool queued = false;  // unfinished transfers wait in the queue
};

class TransferForm : public QWidget
{
    Q_OBJECT

public:
    TransferForm(TransferFormSpec spec, DirectoryPicker picker, QWidget* parent = nullptr);

    QLineEdit* target_input() const { return m_target; }
    // The checked target, or nothing with the message shown under the field.
    std::optional<std::string> checked_target();
    // A directory chosen with "浏览…": fills the field and clears the message.
    void choose_target(const QString& directory);

private:
    void browse();
    QWidget* build_source_list();

    TransferFormSpec m_spec;
    DirectoryPicker m_picker;
    QLineEdit* m_target = nullptr;
    QLabel* m_error = nullptr;
};

// "上传文件" / "下载": confirming sends EnqueueTransfer with `paths` (the
// sources as the command carried them) and the typed target.
ui::Dialog* open_transfer_dialog(QWidget* window, const AnswerTarget& target, TransferFormSpec spec,
                                 std::vector<std::string> paths, DirectoryPicker picker = system_directory_picker());

// The conflict dialog; `direction` picks the verb of its texts. The
// answer carries the target's attempt, so one made for an earlier
// connection is dropped.
ui::Dialog* open_conflict_dialog(QWidget* window, const AnswerTarget& target, const TransferQuestion& question,
                                 TransferDirection direction);

} // namespace quorvex::explorer
