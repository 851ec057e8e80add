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

// A selected item: its paths, or why it has no local one.
struct SelectedItem {
    std::string remote;
    Result<fs::path> local;
    fs::path shown_local; // the local path an unnamed item is shown under
};

// An item still to be planned: a selected item, or a listed child as its
// directory's entry and its name, with the metadata the listing gave and
// why it cannot be downloaded when its name or path already says so.
struct WorkItem {
    std::uint32_t parent = EntryNodes::kNoParent;
    std::size_t selected = 0; // without a parent: its index among the selected items
    std::string name;
    FileMetadata metadata;
    std::optional<std::string> error;
    std::size_t depth = 0; // levels below its selected item
};

// The work stack, with what its items hold counted.
class WorkStack
{
public:
    bool empty() const { return m_items.empty(); }
    void push(WorkItem item)
    {
        m_text_bytes += bytes_of(item);
        m_items.push_back(std::move(item));
    }
    WorkItem pop()
    {
        WorkItem item = std::move(m_items.back());
        m_items.pop_back();
        m_text_bytes -= bytes_of(item);
        return item;
    }
    std::uint64_t held_bytes() const { return m_items.capacity() * sizeof(WorkItem) + m_text_bytes; }

private:
    static std::uint64_t bytes_of(const WorkItem& item)
    {
        return heap_bytes(item.name) + (item.error ? heap_bytes(*item.error) : 0);
    }

    std::vector<WorkItem> m_items;
    std::uint64_t m_text_bytes = 0;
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

// Counts the items of the plan (entries made and items still to plan), so
// that a server with an endless tree cannot make one without end.
class PlanCount
{
public:
    explicit PlanCount(const PlanLimits& limits) : m_limits(limits) {}

    // Counts one more item; false past the limit.
    bool take() { return ++m_items <= m_limits.max_entries; }

private:
    const PlanLimits& m_limits;
    std::size_t m_items = 0;
};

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
    return directory / local_path_of(*checked);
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
#if defined(_WIN32)
    // What this system refuses beyond the characters: a device name such as
    // CON or NUL.txt (which would open the device), a control character, a
    // name too long, text that is not UTF-8.
    if (rules == LocalNameRules::Windows && (!is_valid_utf8(name) || !platform::is_valid_file_name(name)))
        return fail(ErrorKind::InvalidInput, ModelText::tr("名称「%1」在本机无效", {replace_invalid_utf8(name)}));
#endif
    if (!is_valid_local_name(name, rules))
        return fail(ErrorKind::InvalidInput, ModelText::tr("名称「%1」在本机无效", {name}));
    return name;
}

asio::awaitable<SftpResult<DownloadJob>> plan_download(SftpClient& session, DownloadRequest request,
                                                       std::string endpoint, std::string host_key,
                                                       fs::path journal_folder, const TransferControl& control,
                                                       std::shared_ptr<LocalFiles> files,
                                                       std::shared_ptr<MemoryBudget> memory_budget, PlanLimits limits)
{
    DownloadJob job;
    job.memory = MemoryShare(std::move(memory_budget));
    auto& entries = job.entries;
    PlanCount count(limits);
    WorkStack stack;
    const auto too_many = [&] { return fail_connect(ConnectError::message(too_many_text(limits))); };
    // What the plan holds, charged as it grows.
    const auto covered = [&] { return cover_bytes(job.memory, entries.held_bytes() + stack.held_bytes()); };
    const auto spent = [&] { return fail_connect(ConnectError::message(budget_spent_text(job.memory))); };

    const std::vector<std::string> kept = selected_items(request.sources);
    std::vector<SelectedItem> selected;
    selected.reserve(kept.size());
    for (const std::string& source : kept) {
        const std::string name = request.target_name ? *request.target_name : selected_name(source);
        selected.push_back({source, local_child(request.target, name),
                            request.target / local_path_of(std::string(remote_file_name(source)))});
    }
    for (std::size_t at = selected.size(); at-- > 0;) {
        stack.push(WorkItem{EntryNodes::kNoParent, at, {}, {}, std::nullopt, 0});
        if (!count.take())
            co_return too_many();
    }

    std::uint64_t total_bytes = 0;
    while (!stack.empty()) {
        if (control.is_cancelled())
            co_return fail_connect(cancelled());
        WorkItem item = stack.pop();
        // The entry's index once it is added: its children name it as their directory.
        const auto index = static_cast<std::uint32_t>(entries.size());
        const auto add = [&](std::optional<std::string> error, const FileMetadata& metadata) {
            if (item.parent != EntryNodes::kNoParent)
                return entries.add_child(item.parent, item.name, std::move(error), metadata);
            SelectedItem& chosen = selected[item.selected];
            return entries.add_whole(chosen.remote, chosen.local ? *chosen.local : chosen.shown_local,
                                     std::move(error), metadata);
        };
        FileMetadata metadata = item.metadata;
        if (item.parent != EntryNodes::kNoParent) {
            if (item.error) {
                add(std::move(item.error), {});
                continue;
            }
        } else {
            SelectedItem& chosen = selected[item.selected];
            if (!chosen.local) {
                add(std::move(chosen.local.error().message), {});
                continue;
            }
            auto found = co_await selected_metadata(session, chosen.remote, control);
            if (!found) {
                if (ends_planning(found.error()))
                    co_return std::unexpected(std::move(found).error());
                add(error_text(found.error()), {});
                continue;
            }
            if (!*found) {
                add(std::string(ModelText::tr(kMissing)), {});
                continue;
            }
            metadata = **found;
        }
        if (metadata.kind == FileKind::File)
            total_bytes = saturating_add(total_bytes, metadata.size);
        add(std::nullopt, metadata);
        if (!covered())
            co_return spent();
        if (metadata.kind != FileKind::Directory)
            continue;
        if (item.depth >= limits.max_depth) {
            entries.set_planning_error(index, too_deep_text(limits));
            continue;
        }
        const std::string remote = entries.remote_path(index);
        const fs::path local = entries.local_path(index);
        auto listed = co_await cancellable(control, session.read_dir(remote));
        if (!listed) {
            if (ends_planning(listed.error()))
                co_return std::unexpected(std::move(listed).error());
            entries.set_planning_error(index, error_text(listed.error()));
            continue;
        }
        std::sort(listed->begin(), listed->end(),
                  [](const ListingEntry& a, const ListingEntry& b) { return a.name > b.name; });
        for (ListingEntry& child : *listed) {
            auto child_remote = join_remote_path(remote, child.name);
            if (!child_remote)
                co_return fail_connect(ConnectError::message(std::move(child_remote.error().message)));
            WorkItem next{index, 0, {}, listed_metadata(child), std::nullopt, item.depth + 1};
            if (auto checked = check_local_name(child.name); !checked)
                next.error = std::move(checked.error().message);
            else if (child_remote->size() > limits.max_path_bytes ||
                     local_path_text(local / local_path_of(child.name)).size() > limits.max_path_bytes)
                next.error = path_too_long_text(limits);
            next.name = std::move(child.name);
            stack.push(std::move(next));
            if (!count.take())
                co_return too_many();
            if (!covered())
                co_return spent();
        }
    }
    settle_bytes(job.memory, entries.held_bytes());

    job.progress = TransferProgress(TransferDirection::Download, entries.size(), total_bytes);
    job.endpoint = std::move(endpoint);
    job.host_key = std::move(host_key);
    job.journal_folder = std::move(journal_folder);
    job.origin = request.origin;
    job.data_directory = std::move(request.data_directory);
    job.files = files ? std::move(files) : std::make_shared<LocalFiles>();
    co_return job;
}

} // namespace quorvex::sftp::download
