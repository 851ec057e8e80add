#pragma once

// The rules of the transfer confirmation: the rows of the source list and
// the directory they share, the summary and heading texts, the target
// check of the form, and the worker command a queued request becomes.
// Pure; any thread.

#include "core/result.h"
#include "explorer/file_entry.h"
#include "sftp/messages.h"
#include "ui/explorer_command.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::explorer {

// One row of a transfer form's source list.
struct TransferSource {
    std::string path;   // the source as given
    std::string parent; // "" when the path has no directory part
    std::string name;
    bool folder = false;
    bool operator==(const TransferSource&) const = default;
};

// Remote paths split at their last "/" ("/etc" is "/" and "etc", "notes"
// is "" and "notes"); local paths by the platform's parent and file name
// (a root is its own name, with no parent).
TransferSource build_transfer_source(std::string path, bool remote, bool folder);

// The sources of a batch in order, each a folder when the pane's listing
// (its entries in `directory`) says it is directory-like; a source that the
// listing does not know asks `is_local_folder` for an upload and is a file
// for a download.
std::vector<TransferSource> transfer_sources(const std::vector<std::string>& paths, bool remote,
                                             const std::vector<FileEntry>& listing, const std::string& directory,
                                             const std::function<bool(const std::string&)>& is_local_folder);

// The parent every source shares (also ""), or nothing when they differ.
std::optional<std::string> common_parent(const std::vector<TransferSource>& sources);

// "2 个文件", "1 个文件夹", "3 个项目（1 个文件夹、2 个文件）".
std::string transfer_count_text(const std::vector<TransferSource>& sources);
// "从 E 下载 2 个文件" or "上传 3 个项目（…）到 E".
std::string transfer_heading(TransferDirection direction, const std::vector<TransferSource>& sources,
                             const std::string& endpoint);

// The form's check of the typed target: a download needs an absolute local
// path, an upload any text.
std::optional<std::string> transfer_target_problem(TransferDirection direction, const std::string& target);

// The worker command of a queued request, or the reason it cannot run.
// Built again each time the request's turn comes; the request is unchanged.
Result<sftp::SftpCommand> build_transfer_job(const TransferRequest& request);

} // namespace quorvex::explorer
