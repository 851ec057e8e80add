#pragma once

// The rules of a pane's file operations, apart from any widget: which
// commands need the SFTP session, the connection-lost notice, the texts of
// the delete confirmation and the name dialogs, the name checks, and how a
// pane operation becomes a remote operation or runs on the local disk.
// Pure, except run_local_operation, which blocks on the disk (any thread).

#include "core/result.h"
#include "sftp/messages.h"
#include "ui/explorer_command.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::explorer {

class LocalFileSystem;

// A command that cannot run while the SFTP session is down: the remote
// pane's navigation and file commands, and every transfer request.
bool needs_sftp_session(const ExplorerCommand& command);

// What the connection-lost dialog says and whether it offers "重新连接".
struct ConnectionLostNotice {
    std::string title;
    std::string message;
    bool offers_reconnect = false;
};
// `host_name` absent: the host is no longer saved ("服务器"). `pane_error`:
// the remote pane's error text, absent when it has none ("SFTP 已断开").
ConnectionLostNotice connection_lost_notice(const std::optional<std::string>& host_name,
                                            const std::optional<std::string>& pane_error,
                                            bool first_open_transfer_stopped, bool worker_busy);

// "删除「a」？" or "删除 3 个项目？".
std::string delete_title(const std::vector<std::string>& names);
// The local pane trashes, the remote pane deletes for good.
std::string delete_description(PaneSide side);

// What a name dialog asks for: a new folder or file, or a new name for
// `rename_of`.
struct NameDialogKind {
    std::optional<std::string> rename_of;
    NewEntryKind new_kind = NewEntryKind::Folder;
};
struct NameDialogTexts {
    std::string title;
    std::string label;
    std::string initial_text;
    std::string button;
};
NameDialogTexts name_dialog_texts(const NameDialogKind& kind);
// The first rule a typed name breaks, as the message to show; nothing when
// it may be sent. The name is used exactly as typed (spaces stay).
std::optional<std::string> name_problem(std::string_view text, const std::vector<std::string>& taken,
                                        const NameDialogKind& kind);

// "删除失败", "重命名失败", "新建失败" or "修改权限失败", in the source
// language (shown through ModelText::tr).
std::string_view failure_label(const PaneOperation& operation);
// The entry to select once the operation has succeeded (a renamed or new one).
std::optional<std::string> name_to_select(const PaneOperation& operation);

// The operation on entries of the remote `directory`, with full paths; a
// directory or name that cannot be sent fails with the path rules' text.
Result<sftp::RemoteOperation> remote_operation(std::string_view directory, const PaneOperation& operation);

// Runs the operation on entries of the local `directory`. Blocks on the disk.
Result<void> run_local_operation(const LocalFileSystem& files, const std::string& directory,
                                 const PaneOperation& operation);

} // namespace quorvex::explorer
