// Download planning: a request's remote selection into a flat list of entries.

#include "sftp/download.h"

#include "core/text.h"
#include "sftp/client.h"
#include "sftp/control.h"
#include "sftp/local_files.h"
#include "sftp/paths.h"
#include "ssh/connect_error.h"

#include <algorithm>
#include <string_view>

namespace quorvex::sftp::download {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoSources = QT_TRANSLATE_NOOP("ModelText", "请选择要下载的文件或目录");
constexpr const char* kTargetNotAbsolute = QT_TRANSLATE_NOOP("ModelText", "下载目标必须是绝对路径");
constexpr const char* kMissing = QT_TRANSLATE_NOOP("ModelText", "远程项目不存在");

// An item still to be planned: its local path, or why it has none; a
// listed child carries the metadata its directory's listing gave.
struct WorkItem {
    std::string remote;
    Result<fs::path> local;
    fs::path shown_local; // the local path an unnamed item is shown under
    std::optional<FileMetadata> metadata;
    std::size_t depth = 0; // levels below its selected item
};

std::string too_deep_text(const PlanLimits& limits)
{
    return ModelText::tr("目录层级超过 %n 层，其中的内容未下载", nullptr, limits.max_depth);
}

std::string path_too_long_text(const PlanLimits& limits)
{
    return ModelText::tr("路径超过 %n 字节，无法下载", nullptr, limits.max_path_bytes);
}

std::string too_many_text(const PlanLimits& limits)
{
    return ModelText::tr("要下载的项目超过 %n 个，已停止：请分批下载较小的目录", nullptr, limits.max_entries);
}

std::string too_much_path_text(const PlanLimits& limits)
{
    return ModelText::tr("要下载的项目的路径合计超过 %1 MiB，已停止：请分批下载较小的目录", {std::to_string(limits.max_total_path_bytes >> 20)});
}

// What the plan holds so far (entries made and items still to plan),
// counted so that a server with an endless or huge tree cannot fill memory.
class PlanBudget
{
public:
    explicit PlanBudget(const PlanLimits& limits) : m_limits(limits) {}

    // Counts `count` more items of `path_bytes` bytes; false past a limit.
    bool take(std::size_t count, std::uint64_t path_bytes)
    {
        m_items += count;
        m_path_bytes += path_bytes;
        return m_items <= m_limits.max_entries && m_path_bytes <= m_limits.max_total_path_bytes;
    }
    std::string exceeded_text() const
    {
        return m_items > m_limits.max_entries ? too_many_text(m_limits) : too_much_path_text(m_limits);
    }

private:
    const PlanLimits& m_limits;
    std::size_t m_items = 0;
    std::uint64_t m_path_bytes = 0;
};

// What an item's paths hold in memory: their bytes, and for the local path
// one component record per level (the path keeps its components apart;
// in a deep tree they outweigh the text many times).
constexpr std::uint64_t kComponentBytes = 64;

std::uint64_t path_bytes(const std::string& remote, const fs::path& local)
{
    const std::string& text = local.native();
    const auto levels = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '/'));
    return remote.size() + text.size() + levels * kComponentBytes;
}

std::string without_trailing_slashes(std::string_view text)
{
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return std::string(text);
}

// `source` lies below `kept`: it starts with `kept` (trailing slashes cut)
// followed by one slash. "/" therefore covers every other absolute source.
bool covers(const std::string& kept, const std::string& source)
{
    const std::string prefix = without_trailing_slashes(kept) + "/";
    return source.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> selected_items(std::vector<std::string> sources)
{
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    std::vector<std::string> kept;
    for (std::string& source : sources) {
        const bool nested =
            std::any_of(kept.begin(), kept.end(), [&](const std::string& k) { return covers(k, source); });
        if (!nested)
            kept.push_back(std::move(source));
    }
    return kept;
}

// The last segment of a selected source, trailing slashes ignored.
std::string selected_name(const std::string& source)
{
    const std::string trimmed = without_trailing_slashes(source);
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The longest file name, in bytes (NAME_MAX on Linux).
constexpr std::size_t kMaxLinuxNameBytes = 255;

bool is_valid_local_name(std::string_view name, LocalNameRules rules)
{
    if (name.empty())
        return false;
    switch (rules) {
    case LocalNameRules::Linux:
        return name != "." && name != ".." && name.size() <= kMaxLinuxNameBytes &&
               name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
    case LocalNameRules::Windows:
        // Also refuses "." and "..", which end in a dot.
        return name.find_first_of(std::string_view(":<>/\\|?*\"\0", 10)) == std::string_view::npos &&
               name.back() != ' ' && name.back() != '.';
    }
    return false;
}

Result<fs::path> local_child(const fs::path& directory, const std::string& name)
{
    auto checked = check_local_name(name);
    if (!checked)
        return fail(std::move(checked).error());
    return directory / *checked;
}

FileMetadata listed_metadata(const ListingEntry& entry)
{
    return FileMetadata{entry.kind, entry.size, entry.modified, entry.permissions};
}

bool ends_planning(const ConnectError& error)
{
    return is_cancelled(error) || ssh::is_connection_lost(error);
}

} // namespace

Result<DownloadRequest> validate_request(std::vector<std::string> sources, fs::path target)
{
    if (sources.empty())
        return fail(ErrorKind::InvalidInput, ModelText::tr(kNoSources));
    if (!target.is_absolute())
        return fail(ErrorKind::InvalidInput, ModelText::tr(kTargetNotAbsolute));
    DownloadRequest request;
    request.sources = std::move(sources);
    request.target = std::move(target);
    return request;
}

Result<std::string> check_local_name(std::string name, LocalNameRules rules)
{
    if (!is_valid_local_name(name, rules))
        return fail(ErrorKind::InvalidInput, ModelText::tr("名称「%1」在本机无效", {name}));
    return name;
}

asio::awaitable<SftpResult<DownloadJob>> plan_download(SftpClient& session, DownloadRequest request,
                                                       std::string endpoint, std::string host_key,
                                                       fs::path journal_folder, const TransferControl& control,
                                                       std::shared_ptr<LocalFiles> files)
{
    co_return co_await plan_download(session, std::move(request), std::move(endpoint), std::move(host_key),
                                     std::move(journal_folder), control, std::move(files), PlanLimits{});
}

asio::awaitable<SftpResult<DownloadJob>> plan_download(SftpClient& session, DownloadRequest request,
                                                       std::string endpoint, std::string host_key,
                                                       fs::path journal_folder, const TransferControl& control,
                                                       std::shared_ptr<LocalFiles> files, PlanLimits limits)
{
    PlanBudget budget(limits);
    const std::vector<std::string> kept = selected_items(request.sources);
    std::vector<WorkItem> stack;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        const std::string name = request.target_name ? *request.target_name : selected_name(*it);
        stack.push_back({*it, local_child(request.target, name),
                         request.target / std::string(remote_file_name(*it)), std::nullopt});
        if (!budget.take(1, path_bytes(stack.back().remote, stack.back().shown_local)))
            co_return fail_connect(ConnectError::message(budget.exceeded_text()));
    }

    DownloadJob job;
    std::uint64_t total_bytes = 0;
    while (!stack.empty()) {
        if (control.is_cancelled())
            co_return fail_connect(cancelled());
        WorkItem item = std::move(stack.back());
        stack.pop_back();
        if (!item.local) {
            job.entries.push_back({item.remote, item.shown_local, std::move(item.local.error().message), {}});
            continue;
        }
        FileMetadata metadata;
        if (item.metadata) {
            metadata = *item.metadata;
        } else {
            auto found = co_await selected_metadata(session, item.remote, control);
            if (!found) {
                if (ends_planning(found.error()))
                    co_return std::unexpected(std::move(found).error());
                job.entries.push_back({item.remote, *item.local, error_text(found.error()), {}});
                continue;
            }
            if (!*found) {
                job.entries.push_back({item.remote, *item.local, std::string(ModelText::tr(kMissing)), {}});
                continue;
            }
            metadata = **found;
        }
        DownloadEntry entry{item.remote, *item.local, std::nullopt, metadata};
        if (metadata.kind == FileKind::File)
            total_bytes = saturating_add(total_bytes, metadata.size);
        if (metadata.kind != FileKind::Directory) {
            job.entries.push_back(std::move(entry));
            continue;
        }
        if (item.depth >= limits.max_depth) {
            entry.planning_error = too_deep_text(limits);
            job.entries.push_back(std::move(entry));
            continue;
        }
        auto listed = co_await cancellable(control, session.read_dir(item.remote));
        if (!listed) {
            if (ends_planning(listed.error()))
                co_return std::unexpected(std::move(listed).error());
            entry.planning_error = error_text(listed.error());
            job.entries.push_back(std::move(entry));
            continue;
        }
        std::sort(listed->begin(), listed->end(),
                  [](const ListingEntry& a, const ListingEntry& b) { return a.name > b.name; });
        for (const ListingEntry& child : *listed) {
            auto remote = join_remote_path(item.remote, child.name);
            if (!remote)
                co_return fail_connect(ConnectError::message(std::move(remote.error().message)));
            WorkItem next{std::move(*remote), local_child(*item.local, child.name), *item.local / child.name,
                          listed_metadata(child), item.depth + 1};
            if (!budget.take(1, path_bytes(next.remote, next.shown_local)))
                co_return fail_connect(ConnectError::message(budget.exceeded_text()));
            const bool too_long =
                next.remote.size() > limits.max_path_bytes || next.shown_local.native().size() > limits.max_path_bytes;
            if (too_long && next.local)
                next.local = fail(ErrorKind::InvalidInput, path_too_long_text(limits));
            stack.push_back(std::move(next));
        }
        job.entries.push_back(std::move(entry));
    }

    job.progress = TransferProgress(TransferDirection::Download, job.entries.size(), total_bytes);
    job.endpoint = std::move(endpoint);
    job.host_key = std::move(host_key);
    job.journal_folder = std::move(journal_folder);
    job.origin = request.origin;
    job.data_directory = std::move(request.data_directory);
    job.files = files ? std::move(files) : std::make_shared<LocalFiles>();
    co_return job;
}

} // namespace quorvex::sftp::download
