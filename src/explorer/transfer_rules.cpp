/*
 * Turns paths into rows, rows into summary texts, and a request into the worker's command.
 * transfer_sources makes its rows through build_transfer_source, and count_sources reduces rows to
 * the totals by which both summary texts choose their wording. The target is tested at two points:
 * transfer_target_problem judges the typed text, and build_transfer_job applies its own tests when
 * the command is built. No state is kept between calls.
 */
#include "explorer/transfer_rules.h"

#include "core/text.h"
#include "explorer/pane_paths.h"
#include "sftp/paths.h"

#include <filesystem>
#include <unordered_map>

namespace quorvex::explorer {

TransferSource build_transfer_source(std::string path, bool remote, bool folder)
{
    TransferSource source;
    source.folder = folder;
    if (remote) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            source.name = path;
        } else {
            // The root is a case of its own because an empty parent means the path has no
            // directory part. "/srv/a" gives "/srv" and "a".
            source.parent = slash == 0 ? "/" : path.substr(0, slash);
            source.name = path.substr(slash + 1);
        }
    } else {
        const std::filesystem::path local = sftp::local_path_of(path);
        const std::filesystem::path parent = local.parent_path();
        const std::string name = sftp::local_path_text(local.filename());
        // A root equals its own parent and has an empty file name, so it gets no parent here and
        // the whole path as its name below.
        source.parent = parent == local ? std::string() : sftp::local_path_text(parent);
        source.name = name.empty() ? path : name;
    }
    // Moved last, because `path` is still read above.
    source.path = std::move(path);
    return source;
}

std::vector<TransferSource> transfer_sources(const std::vector<std::string>& paths, bool remote,
                                             const std::vector<FileEntry>& listing, const std::string& directory,
                                             const std::function<bool(const std::string&)>& is_local_folder)
{
    // Keyed by the full path that child_path builds, so a source matches only when its text is
    // exactly the same. The map saves a scan of the listing for each source.
    std::unordered_map<std::string, bool> folders;
    folders.reserve(listing.size());
    for (const FileEntry& entry : listing) {
        if (entry.is_parent_entry())
            continue;
        folders.insert_or_assign(child_path(directory, entry.name, remote), entry.is_directory_like());
    }
    std::vector<TransferSource> sources;
    sources.reserve(paths.size());
    for (const std::string& path : paths) {
        bool folder = false;
        // The listing's answer wins over the callback. An empty callback is skipped, since calling
        // one throws, and the source then counts as a file.
        if (const auto at = folders.find(path); at != folders.end())
            folder = at->second;
        else if (!remote && is_local_folder)
            folder = is_local_folder(path);
        sources.push_back(build_transfer_source(path, remote, folder));
    }
    return sources;
}

std::optional<std::string> common_parent(const std::vector<TransferSource>& sources)
{
    if (sources.empty())
        return std::nullopt;
    for (const TransferSource& source : sources)
        if (source.parent != sources.front().parent)
            return std::nullopt;
    // May be an empty string, which is a shared parent too; callers must test the optional, not
    // the text.
    return sources.front().parent;
}

namespace {

struct TransferCounts {
    std::size_t total = 0;
    std::size_t folders = 0;

    // Also true for an empty list, as is only_folders; the texts test this one first, so no
    // sources reads as 0 files.
    bool only_files() const { return folders == 0; }
    bool only_folders() const { return folders == total; }
    // "2 个文件夹" and "1 个文件" of a mixed selection, each in its own number.
    std::string folders_text() const { return ModelText::tr("%n 个文件夹", nullptr, folders); }
    std::string files_text() const { return ModelText::tr("%n 个文件", nullptr, total - folders); }
};

TransferCounts count_sources(const std::vector<TransferSource>& sources)
{
    TransferCounts counts{sources.size(), 0};
    for (const TransferSource& source : sources)
        counts.folders += source.folder ? 1 : 0;
    return counts;
}

} // namespace

std::string transfer_count_text(const std::vector<TransferSource>& sources)
{
    const TransferCounts n = count_sources(sources);
    if (n.only_files())
        return n.files_text();
    if (n.only_folders())
        return n.folders_text();
    // With one folder among three sources, total is 3, folders is 1 and the files are 3 - 1 = 2.
    return ModelText::tr("%n 个项目（%1、%2）", nullptr, n.total, {n.folders_text(), n.files_text()});
}

std::string transfer_heading(TransferDirection direction, const std::vector<TransferSource>& sources,
                             const std::string& endpoint)
{
    // Whole sentences, so that a translation may order the pieces its own way.
    const TransferCounts n = count_sources(sources);
    if (direction == TransferDirection::Download) {
        if (n.only_files())
            return ModelText::tr("从 %1 下载 %n 个文件", nullptr, n.total, {endpoint});
        if (n.only_folders())
            return ModelText::tr("从 %1 下载 %n 个文件夹", nullptr, n.total, {endpoint});
        // The endpoint is %1 here but %3 in the mixed upload sentence, so each argument list must
        // follow the numbering of its own sentence.
        return ModelText::tr("从 %1 下载 %n 个项目（%2、%3）", nullptr, n.total,
                             {endpoint, n.folders_text(), n.files_text()});
    }
    if (n.only_files())
        return ModelText::tr("上传 %n 个文件到 %1", nullptr, n.total, {endpoint});
    if (n.only_folders())
        return ModelText::tr("上传 %n 个文件夹到 %1", nullptr, n.total, {endpoint});
    return ModelText::tr("上传 %n 个项目（%1、%2）到 %3", nullptr, n.total,
                         {n.folders_text(), n.files_text(), endpoint});
}

std::optional<std::string> transfer_target_problem(TransferDirection direction, const std::string& target)
{
    if (direction == TransferDirection::Download) {
        if (target.empty() || target.front() != '/')
            return ModelText::tr("请输入本机目录的完整路径");
        return std::nullopt;
    }
    if (target.empty())
        return ModelText::tr("请输入目标目录");
    return std::nullopt;
}

Result<sftp::SftpCommand> build_transfer_job(const TransferRequest& request)
{
    if (request.direction == TransferDirection::Download) {
        for (const std::string& source : request.sources)
            QV_TRY(sftp::validate_remote_path(source));
        // An empty list passes the loop above without an error, so it needs this test.
        if (request.sources.empty())
            return fail(ErrorKind::InvalidInput, ModelText::tr("请选择要下载的文件或目录"));
        const std::filesystem::path target = sftp::local_path_of(request.target);
        if (!target.is_absolute())
            return fail(ErrorKind::InvalidInput, ModelText::tr("下载目标必须是绝对路径"));
        return sftp::command::Download{sftp::DownloadRequest{
            .sources = request.sources, .target = target, .origin = sftp::TransferOrigin::Explorer}};
    }
    // The value that validation returns, not the typed text, becomes the remote directory.
    std::string target = QV_TRY(sftp::validate_remote_path(request.target));
    if (request.sources.empty())
        return fail(ErrorKind::InvalidInput, ModelText::tr("请选择要上传的文件或目录"));
#if defined(_WIN32)
    // On Windows a path built from a narrow string is read in the system's narrow encoding, so
    // each source goes through local_path_of.
    std::vector<std::filesystem::path> sources;
    for (const std::string& source : request.sources)
        sources.push_back(sftp::local_path_of(source));
#else
    // Elsewhere a path stores the string's bytes as they are, so the vector's range constructor
    // can convert the sources directly.
    std::vector<std::filesystem::path> sources(request.sources.begin(), request.sources.end());
#endif
    return sftp::command::Upload{sftp::UploadRequest{.sources = std::move(sources),
                                                     .remote_directory = std::move(target),
                                                     .origin = sftp::TransferOrigin::Explorer}};
}

} // namespace quorvex::explorer
