#pragma once

// The explorer's closed command set. Every user action in an SFTP tab (a key
// in a file list, a toolbar button, a menu item, a drop, a dialog button)
// becomes one ExplorerCommand; the workspace routes it to the explorer it is
// meant for. Plain values: copying one copies its texts and lists deeply, and
// two commands are equal when their tags and every field are equal.
//
// The actions that carry a command (ExplorerShortcut, ExplorerAction) live in
// ui/actions.h; the explorer's own code executes the commands.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvex::explorer {

// 0 the local pane (the explorer's first), 1 the remote pane.
enum class PaneSide : std::uint8_t { Local = 0, Remote = 1 };
// How a navigation is recorded in a pane's history.
enum class NavigationKind : std::uint8_t { New = 0, Back = 1, Forward = 2, Refresh = 3 };
enum class CursorMove : std::uint8_t { Up = 0, Down = 1, PageUp = 2, PageDown = 3, First = 4, Last = 5 };
// What a new entry is (command 23 and the Create operation).
enum class NewEntryKind : std::uint8_t { Folder = 0, File = 1 };
enum class TransferDirection : std::uint8_t { Upload = 0, Download = 1 };
// The answer to a transfer question (values fixed by the worker protocol):
// GoAhead overwrites or continues, Retry tries a failed entry again.
enum class QuestionChoice : std::uint8_t { GoAhead = 0, Skip = 1, Cancel = 2, Retry = 3, Restart = 5 };

inline PaneSide other_side(PaneSide side) { return side == PaneSide::Local ? PaneSide::Remote : PaneSide::Local; }

// One pane operation, run in the pane's current directory.
struct DeleteEntries {
    std::vector<std::string> names;
    bool operator==(const DeleteEntries&) const = default;
};
struct RenameEntry {
    std::string old_name;
    std::string new_name;
    bool operator==(const RenameEntry&) const = default;
};
struct CreateEntry {
    std::string name;
    NewEntryKind kind = NewEntryKind::Folder;
    bool operator==(const CreateEntry&) const = default;
};
struct ChangeEntryPermissions {
    std::vector<std::string> names;
    std::uint32_t bits_to_set = 0;    // within 0o777
    std::uint32_t bits_to_clear = 0;  // within 0o777
    bool recursive = false;
    bool add_execute_to_directories = false;  // only with recursive
    bool operator==(const ChangeEntryPermissions&) const = default;
};
using PaneOperation = std::variant<DeleteEntries, RenameEntry, CreateEntry, ChangeEntryPermissions>;

// Sources are remote path texts for a download and local paths for an
// upload; the target is a local directory or a remote directory text.
struct TransferRequest {
    TransferDirection direction = TransferDirection::Upload;
    std::vector<std::string> sources;
    std::string target;
    bool operator==(const TransferRequest&) const = default;
};

namespace command {
struct OpenPath { PaneSide side; std::string path; bool operator==(const OpenPath&) const = default; };                 // 0
struct GoUp { PaneSide side; bool operator==(const GoUp&) const = default; };                                           // 1
struct Refresh { PaneSide side; bool operator==(const Refresh&) const = default; };                                     // 2
struct GoRoot { PaneSide side; bool operator==(const GoRoot&) const = default; };                                       // 3
struct GoHome { PaneSide side; bool operator==(const GoHome&) const = default; };                                       // 4
struct GoBack { PaneSide side; bool operator==(const GoBack&) const = default; };                                       // 5
struct GoForward { PaneSide side; bool operator==(const GoForward&) const = default; };                                 // 6
struct OpenCursorEntry { PaneSide side; bool operator==(const OpenCursorEntry&) const = default; };                     // 7
struct OpenDirectoryDialog { PaneSide side; bool operator==(const OpenDirectoryDialog&) const = default; };             // 8
struct CopyPath { PaneSide side; bool operator==(const CopyPath&) const = default; };                                   // 9
struct FocusPane { PaneSide side; bool operator==(const FocusPane&) const = default; };                                 // 10
struct MoveCursor {                                                                                                     // 11
    CursorMove move;
    PaneSide side;
    bool extend;
    bool operator==(const MoveCursor&) const = default;
};
struct ToggleSelection { PaneSide side; bool operator==(const ToggleSelection&) const = default; };                     // 12
struct SelectAll { PaneSide side; bool operator==(const SelectAll&) const = default; };                                 // 13
struct AddBookmark {                                                                                                    // 14
    PaneSide side;
    std::optional<std::string> path;  // absent: the pane's current path
    bool operator==(const AddBookmark&) const = default;
};
struct RemoveBookmark { PaneSide side; std::string path; bool operator==(const RemoveBookmark&) const = default; };     // 15
struct MoveBookmark {                                                                                                   // 16
    PaneSide side;
    std::uint64_t position;
    std::string path;
    bool operator==(const MoveBookmark&) const = default;
};
struct TransferSelection { PaneSide side; bool operator==(const TransferSelection&) const = default; };                 // 17
struct Download {                                                                                                       // 18
    std::vector<std::string> remote_paths;
    std::string local_target;
    bool operator==(const Download&) const = default;
};
struct EnqueueTransfer { TransferRequest request; bool operator==(const EnqueueTransfer&) const = default; };           // 19
struct DeleteSelection { PaneSide side; bool operator==(const DeleteSelection&) const = default; };                     // 20
// `directory` is the pane's directory when the operation was asked for (a
// dialog's opening): the names are entries of that directory, whatever the
// pane shows by the time the command runs.
struct RunOperation {                                                                                                   // 21
    PaneSide side;
    PaneOperation operation;
    std::string directory;
    bool operator==(const RunOperation&) const = default;
};
struct Rename { PaneSide side; bool operator==(const Rename&) const = default; };                                       // 22
struct NewEntry { PaneSide side; NewEntryKind kind; bool operator==(const NewEntry&) const = default; };                   // 23
struct ShowProperties { PaneSide side; bool operator==(const ShowProperties&) const = default; };                       // 24
struct ChooseUploadFiles { bool operator==(const ChooseUploadFiles&) const = default; };                                // 25
struct Upload {                                                                                                         // 26
    std::vector<std::string> local_paths;
    std::string remote_target;
    bool operator==(const Upload&) const = default;
};
struct AnswerConflict {                                                                                                 // 27
    bool apply_to_all;
    QuestionChoice choice;
    std::uint64_t question_id;
    bool operator==(const AnswerConflict&) const = default;
};
struct CancelTransfer { bool operator==(const CancelTransfer&) const = default; };                                      // 28
struct ResumeTransfers { bool operator==(const ResumeTransfers&) const = default; };                                    // 29
struct Reconnect { bool operator==(const Reconnect&) const = default; };                                                // 30
struct DiscardResume { bool operator==(const DiscardResume&) const = default; };                                        // 31
struct SelectTransfer { std::uint64_t transfer_id; bool operator==(const SelectTransfer&) const = default; };           // 32
struct ToggleTransferDetails { std::uint64_t transfer_id; bool operator==(const ToggleTransferDetails&) const = default; };  // 33
struct RemoveTransfer { bool operator==(const RemoveTransfer&) const = default; };                                      // 34
struct ClearFinishedTransfers { bool operator==(const ClearFinishedTransfers&) const = default; };                      // 35
struct StopAndClose { bool operator==(const StopAndClose&) const = default; };                                          // 36
}  // namespace command

// The variant index is the command's tag (0 to 36).
using ExplorerCommand = std::variant<
    command::OpenPath, command::GoUp, command::Refresh, command::GoRoot, command::GoHome, command::GoBack,
    command::GoForward, command::OpenCursorEntry, command::OpenDirectoryDialog, command::CopyPath,
    command::FocusPane, command::MoveCursor, command::ToggleSelection, command::SelectAll, command::AddBookmark,
    command::RemoveBookmark, command::MoveBookmark, command::TransferSelection, command::Download,
    command::EnqueueTransfer, command::DeleteSelection, command::RunOperation, command::Rename, command::NewEntry,
    command::ShowProperties, command::ChooseUploadFiles, command::Upload, command::AnswerConflict,
    command::CancelTransfer, command::ResumeTransfers, command::Reconnect, command::DiscardResume,
    command::SelectTransfer, command::ToggleTransferDetails, command::RemoveTransfer,
    command::ClearFinishedTransfers, command::StopAndClose>;

static_assert(std::variant_size_v<ExplorerCommand> == 37);

inline std::uint8_t command_tag(const ExplorerCommand& command) { return static_cast<std::uint8_t>(command.index()); }

}  // namespace quorvex::explorer
