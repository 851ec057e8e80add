#pragma once

// Downloads: checking and planning a request into a DownloadJob, bringing
// one planned entry onto the local disk through its ".filepart" temporary,
// and the read pipeline that fills the temporary. Links and special files
// are never created locally; a name the server sent is used only when it
// is a valid local name, so nothing lands outside the target folder.
// Worker thread only.

#include "core/memory_budget.h"
#include "core/result.h"
#include "core/unique_fd.h"
#include "platform/local_file.h"
#include "sftp/batch.h"
#include "sftp/errors.h"
#include "sftp/transfer_types.h"

#include <asio/awaitable.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::sftp {

class LocalFiles;
class SftpClient;
struct TransferControl;

namespace download {

// At least one source ("请选择要下载的文件或目录") and an absolute target
// ("下载目标必须是绝对路径").
Result<DownloadRequest> validate_request(std::vector<std::string> sources, std::filesystem::path target);

// Which system's rules a name the server sent must pass to become a local
// file name: the build's own.
enum class LocalNameRules : std::uint8_t { Linux, Windows };
#ifdef _WIN32
inline constexpr LocalNameRules kLocalNameRules = LocalNameRules::Windows;
#else
inline constexpr LocalNameRules kLocalNameRules = LocalNameRules::Linux;
#endif

// The name unchanged, or "名称「<name>」在本机无效" for one that the system
// cannot hold. Linux: empty, "." or "..", a '/' or NUL in it, or longer than
// 255 bytes. Windows: empty, one of : < > / \ | ? * " or NUL in it, or a
// last character that is a space or a dot (so "." and ".." too); built for
// Windows, also what platform::is_valid_file_name refuses (a device name
// such as CON or NUL.txt, a control character, a name too long) and text
// that is not UTF-8.
Result<std::string> check_local_name(std::string name, LocalNameRules rules = kLocalNameRules);

// Walks the selected remote items once, depth first (every directory
// before what it holds, siblings in byte order of their names) into a job
// of one entry per item; a selected link is followed (selected_metadata),
// links below it are not. An item that cannot be
// read or named becomes an entry with a planning error. Fails as a whole
// with Cancelled, a lost connection, a name the server listed that no
// path can be made of, or a tree past the limits below. `files` is the
// job's file thread (a new one when null).
//
// The walk is bounded, as the server decides what it lists: a directory
// deeper than max_depth below its selected item, and an item whose remote
// or local path is longer than max_path_bytes, become entries that fail;
// more than max_entries items end the planning, and so does a plan (its
// entries and the items still to plan) that no longer fits in
// `memory_budget` (memory_budget_spent_text()). The job keeps its share of
// the budget for its life; a null budget takes any amount (tests).
struct PlanLimits {
    std::size_t max_depth = 256;
    std::size_t max_path_bytes = 4096; // PATH_MAX
    std::size_t max_entries = 4'000'000;
};
asio::awaitable<SftpResult<DownloadJob>> plan_download(SftpClient& session, DownloadRequest request,
                                                       std::string endpoint, std::string host_key,
                                                       std::filesystem::path journal_folder,
                                                       const TransferControl& control,
                                                       std::shared_ptr<LocalFiles> files,
                                                       std::shared_ptr<MemoryBudget> memory_budget,
                                                       PlanLimits limits = {});

// A selected item's metadata, a link followed to what it leads to (so that
// a selected link to a file or folder downloads that file or folder under
// the link's name); nothing for a missing item. A link that leads nowhere
// fails with "符号链接指向的项目不存在：<where it points>".
asio::awaitable<SftpResult<std::optional<FileMetadata>>> selected_metadata(SftpClient& session, std::string path,
                                                                           const TransferControl& control);

// A local item as the download looks at it, links not followed.
struct LocalItem {
    std::uint32_t mode = 0; // st_mode, type bits included
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0; // since 1970-01-01 00:00:00 UTC

    bool is_directory() const { return (mode & S_IFMT) == S_IFDIR; }
    bool is_link() const { return platform::is_link_mode(mode); }
    // Only a regular file is replaced or continued; a FIFO or a device never is.
    bool is_regular() const { return (mode & S_IFMT) == S_IFREG; }
};

// Nothing for a missing path, else the item itself. Blocking.
Result<std::optional<LocalItem>> local_metadata(const std::filesystem::path& path);

// True when there was nothing before, or size, time, folder or link differ.
bool local_item_changed(const std::optional<LocalItem>& before, const LocalItem& now);

// Whether to replace the local `item` (its path is the title): a folder is
// refused; an answer given for all is reused unless `changed_flag` (the item
// changed while the data came), in which case it is neither used nor kept.
asio::awaitable<SftpResult<bool>> confirm_overwrite(std::string title, LocalItem item, bool changed_flag,
                                                    DownloadJob& job, TransferControl& control);

// Brings one planned entry onto the local disk: true when it is in place,
// false when the user chose to leave the target alone, or the error. A file
// goes through its ".filepart" temporary and a resume record and replaces
// the target only by the final rename; links and special files are refused.
asio::awaitable<SftpResult<bool>> fetch_entry(DownloadJob& job, SftpClient& session, DownloadEntry entry,
                                              TransferControl& control);

// local_temporary_path of the target (its name with ".filepart" appended, or a shorter name for a long one).
std::filesystem::path temporary_path(const std::filesystem::path& target);

// Opens (creating it with mode 0600 when missing) the temporary for
// writing without following a link and without blocking on a FIFO; anything
// but a regular file is refused with "临时文件 <path> 不是普通文件". The
// same descriptor serves the data and the publish, so that nothing can be
// swapped in between. `create_new`: the temporary was found missing, and a
// file that somebody made there since is refused rather than written.
// Blocking: for the file thread.
Result<UniqueFd> open_temporary(const std::filesystem::path& temporary, bool create_new = false);

// Reads the remote file behind `handle` from `start_offset` up to
// `expected_size` into the temporary: a window of reads in flight that
// grows with the link (sftp/transfer_window.h), never one at or past the
// write cursor plus that window, replies taken in
// any order and written strictly in ascending order, so that the temporary
// is always an unbroken prefix of the remote file and its length a valid
// resume point. Cuts the temporary to `start_offset` first; the caller
// flushes it before publishing. Never closes the handle or the descriptor.
asio::awaitable<SftpResult<void>> download_file_data(SftpClient& session, std::string handle,
                                                     std::uint64_t expected_size, const TransferControl& control,
                                                     TransferProgress& progress, LocalFiles& files,
                                                     std::shared_ptr<const UniqueFd> temporary,
                                                     std::uint64_t start_offset);

} // namespace download

} // namespace quorvex::sftp
