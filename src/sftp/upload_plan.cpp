// Upload planning: a request's local selection into a flat list of entries.

#include "sftp/upload.h"

#include "core/text.h"
#include "core/utf8.h"
#include "sftp/control.h"
#include "sftp/local_files.h"
#include "sftp/local_fs.h"
#include "sftp/paths.h"

#include <algorithm>
#include <system_error>

namespace quorvex::sftp::upload {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEmptySource = "cannot make an empty path absolute";
constexpr const char* kSourceNameNotUtf8 = QT_TRANSLATE_NOOP("ModelText", "来源文件名不是有效的 UTF-8");
constexpr const char* kChildNameNotUtf8 = QT_TRANSLATE_NOOP("ModelText", "目录包含无法用 UTF-8 表示的文件名");

// A listed child: its name and what the listing read of it.
struct ListedChild {
    std::string name;
    Result<FileMetadata> status;
};

// An item still to be planned: a selected item, or a listed child as its
// directory's entry and its name.
struct WorkItem {
    std::uint32_t parent = EntryNodes::kNoParent;
    std::size_t selected = 0; // without a parent: its index among the selected items
    std::optional<ListedChild> child;
};

// A selected item's paths.
struct SelectedItem {
    fs::path local;
    std::string remote;
};

ConnectError planning_error(std::string text)
{
    return ConnectError::message(std::move(text));
}

// Absolute, "." and ".." resolved in the text, no trailing separator; the
// parent chain canonical when it can be (links in it resolved), the item
// itself never resolved, so that a selected link stays a link.
Result<fs::path> normalise_source(const fs::path& source)
{
    if (source.empty())
        return fail(ErrorKind::InvalidInput, kEmptySource);
    std::error_code error;
    fs::path absolute = fs::absolute(source, error);
    if (error)
        return fail(ErrorKind::Io, error.message());
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    if (!absolute.has_filename() || !absolute.has_parent_path())
        return absolute;
    fs::path parent = fs::canonical(absolute.parent_path(), error);
    if (error)
        return absolute; // an unresolvable parent: the absolute path serves
    return parent / absolute.filename();
}

Result<std::vector<fs::path>> normalise_sources(const std::vector<fs::path>& sources)
{
    std::vector<fs::path> normalised;
    normalised.reserve(sources.size());
    for (const fs::path& source : sources)
        normalised.push_back(QV_TRY(normalise_source(source)));
    return normalised;
}

// `path` is `base` or lies below it, compared component by component.
bool is_within(const fs::path& path, const fs::path& base)
{
    auto [in_base, in_path] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return in_base == base.end();
}

// Sorted, without repeats, and without items inside another selected item.
std::vector<fs::path> selected_items(std::vector<fs::path> paths)
{
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::vector<fs::path> kept;
    for (fs::path& path : paths) {
        // Sorted by components, everything below a kept item follows it directly.
        if (!kept.empty() && is_within(path, kept.back()))
            continue;
        kept.push_back(std::move(path));
    }
    return kept;
}

Result<platform::FileStatus> lstat_item(const fs::path& path)
{
    auto found = local_fs::lstat_path(path);
    if (!found)
        return fail(std::move(found).error());
    if (!*found)
        return fail(local_fs::os_error(ENOENT));
    return **found;
}

struct Listing {
    std::vector<ListedChild> children; // in ascending name order
};

// The children of a directory, or why the directory cannot be planned.
Result<Listing> list_children(const fs::path& directory, const std::string& remote)
{
    auto listed = local_fs::list_directory(directory);
    if (!listed)
        return fail(std::move(listed).error());
    std::sort(listed->begin(), listed->end(),
              [](const local_fs::Child& a, const local_fs::Child& b) { return a.name < b.name; });
    Listing listing;
    listing.children.reserve(listed->size());
    for (local_fs::Child& child : *listed) {
        if (!is_valid_utf8(child.name))
            return fail(ErrorKind::InvalidInput, ModelText::tr(kChildNameNotUtf8));
        if (auto child_remote = join_remote_path(remote, child.name); !child_remote)
            return fail(std::move(child_remote).error());
        Result<FileMetadata> status = fail(ErrorKind::Io, std::string());
        if (child.status)
            status = local_fs::metadata_of(*child.status);
        else
            status = fail(std::move(child.status).error());
        listing.children.push_back({std::move(child.name), std::move(status)});
    }
    return listing;
}

// One item planned: its planning error and metadata and, for a readable
// directory, its children in the order they are to be planned.
struct PlannedItem {
    std::optional<std::string> planning_error;
    FileMetadata metadata;
    std::vector<ListedChild> children;
};

// Runs on the file thread: the item's own metadata (what its directory's
// listing read, else a look-up, links not followed), and the listing of a
// directory. An item inside `data_directory` is not looked at.
PlannedItem plan_item(const fs::path& local, const std::string& remote, std::optional<Result<FileMetadata>> status,
                      const fs::path& data_directory)
{
    if (local_fs::lies_within(local, data_directory))
        return {ModelText::tr(local_fs::kInsideDataDirectory), {}, {}};
    Result<FileMetadata> metadata = fail(ErrorKind::Io, std::string());
    if (status) {
        metadata = std::move(*status);
    } else if (auto found = lstat_item(local)) {
        metadata = local_fs::metadata_of(*found);
    } else {
        metadata = fail(std::move(found).error());
    }
    if (!metadata) {
        // Unreadable: an entry of kind Other that carries why.
        return {std::move(metadata.error().message), {}, {}};
    }
    PlannedItem planned{std::nullopt, *metadata, {}};
    if (planned.metadata.kind != FileKind::Directory)
        return planned;
    auto listing = list_children(local, remote);
    if (!listing)
        planned.planning_error = std::move(listing.error().message); // nothing below it is planned
    else
        planned.children = std::move(listing->children);
    return planned;
}

} // namespace

asio::awaitable<SftpResult<UploadJob>> plan_upload(fs::path journal_folder, UploadRequest request,
                                                   std::string endpoint, std::string host_key,
                                                   const TransferControl& control, std::shared_ptr<LocalFiles> files,
                                                   std::shared_ptr<MemoryBudget> memory_budget)
{
    if (!files)
        files = std::make_shared<LocalFiles>();
    auto normalise = [sources = std::move(request.sources)] { return normalise_sources(sources); };
    auto normalised = co_await files->run(std::move(normalise));
    if (!normalised)
        co_return fail_connect(planning_error(std::move(normalised.error().message)));
    const std::vector<fs::path> kept = selected_items(std::move(*normalised));

    std::vector<SelectedItem> selected;
    selected.reserve(kept.size());
    for (const fs::path& path : kept) {
        std::string name;
        if (request.target_name) {
            name = *request.target_name;
        } else {
#if defined(_WIN32)
            // A UTF-16 name with an unpaired surrogate has no UTF-8 form.
            name = path_to_utf8(path.filename()).value_or(std::string());
#else
            name = local_path_text(path.filename());
#endif
            if (name.empty() || !is_valid_utf8(name))
                co_return fail_connect(planning_error(ModelText::tr(kSourceNameNotUtf8)));
        }
        auto remote = join_remote_path(request.remote_directory, name);
        if (!remote)
            co_return fail_connect(planning_error(std::move(remote.error().message)));
        selected.push_back({path, std::move(*remote)});
    }

    UploadJob job;
    job.memory = MemoryShare(std::move(memory_budget));
    auto& entries = job.entries;
    std::vector<WorkItem> stack;
    std::uint64_t stack_text_bytes = 0;
    for (std::size_t at = selected.size(); at-- > 0;)
        stack.push_back({EntryNodes::kNoParent, at, std::nullopt});

    // The paths of the directory whose children come next, built once for all of them.
    std::optional<std::uint32_t> paths_of;
    fs::path parent_local;
    std::string parent_remote;
    std::uint64_t total_bytes = 0;
    while (!stack.empty()) {
        if (control.is_cancelled())
            co_return fail_connect(cancelled());
        WorkItem item = std::move(stack.back());
        stack.pop_back();
        fs::path local;
        std::string remote;
        std::optional<Result<FileMetadata>> status;
        if (item.parent == EntryNodes::kNoParent) {
            local = selected[item.selected].local;
            remote = selected[item.selected].remote;
        } else {
            if (paths_of != item.parent) {
                parent_local = entries.local_path(item.parent);
                parent_remote = entries.remote_path(item.parent);
                paths_of = item.parent;
            }
            stack_text_bytes -= heap_bytes(item.child->name);
            local = parent_local / item.child->name;
            remote = *join_remote_path(parent_remote, item.child->name); // checked when listed
            status = std::move(item.child->status);
        }
        auto plan = [local, remote, status = std::move(status), folder = request.data_directory]() mutable {
            return plan_item(local, remote, std::move(status), folder);
        };
        PlannedItem planned = co_await files->run(std::move(plan));
        if (planned.metadata.kind == FileKind::File)
            total_bytes = saturating_add(total_bytes, planned.metadata.size);
        const std::uint32_t index =
            item.parent == EntryNodes::kNoParent
                ? entries.add_whole(std::move(remote), std::move(local), std::move(planned.planning_error),
                                    planned.metadata)
                : entries.add_child(item.parent, item.child->name, std::move(planned.planning_error),
                                    planned.metadata);
        // Pushed last to first, the children come off in ascending order.
        for (auto child = planned.children.rbegin(); child != planned.children.rend(); ++child) {
            stack_text_bytes += heap_bytes(child->name);
            stack.push_back({index, 0, std::move(*child)});
        }
        const std::uint64_t held = entries.held_bytes() + stack.capacity() * sizeof(WorkItem) + stack_text_bytes;
        if (!cover_bytes(job.memory, held))
            co_return fail_connect(planning_error(budget_spent_text(job.memory)));
    }
    settle_bytes(job.memory, entries.held_bytes());

    job.progress = TransferProgress(TransferDirection::Upload, entries.size(), total_bytes);
    job.endpoint = std::move(endpoint);
    job.host_key = std::move(host_key);
    job.journal_folder = std::move(journal_folder);
    job.origin = request.origin;
    job.data_directory = std::move(request.data_directory);
    job.files = std::move(files);
    co_return job;
}

} // namespace quorvex::sftp::upload
