#include "platform/desktop_files.h"

#include "core/hex.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/files.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvex::platform {
namespace {

namespace fs = std::filesystem;

std::string system_text(int error)
{
    return std::strerror(error);
}

Error trash_error(int error, const fs::path& path)
{
    return Error{ErrorKind::Io, system_text(error), path.string()};
}

fs::path data_home()
{
    // Relative values are ignored, as the base-directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return xdg;
    return home_directory() / ".local" / "share";
}

// Creates `dir` and any missing parents with mode 0700, and accepts an
// existing one only when it is a directory (a link to one counts: the
// data home may well be a link).
Result<void> make_private_directory(const fs::path& dir)
{
    struct stat st {
    };
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return {};
        return std::unexpected(trash_error(ENOTDIR, dir));
    }
    if (errno != ENOENT)
        return std::unexpected(trash_error(errno, dir));
    if (dir.has_parent_path() && dir.parent_path() != dir)
        QV_TRY(make_private_directory(dir.parent_path()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(trash_error(errno, dir));
    return {};
}

// The home trash with its two folders, made when missing.
struct HomeTrash {
    fs::path files;
    fs::path info;
    dev_t device = 0;
};

Result<HomeTrash> open_home_trash()
{
    const fs::path trash = data_home() / "Trash";
    HomeTrash home{trash / "files", trash / "info", 0};
    QV_TRY(make_private_directory(home.files));
    QV_TRY(make_private_directory(home.info));
    struct stat st {
    };
    if (::stat(home.files.c_str(), &st) != 0)
        return std::unexpected(trash_error(errno, home.files));
    home.device = st.st_dev;
    return home;
}

// The Path= value: the absolute path with every byte outside the
// unreserved set and "/" written as %XX.
std::string escape_trash_path(const std::string& path)
{
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
                           || byte == '-' || byte == '_' || byte == '.' || byte == '~' || byte == '/';
        if (plain) {
            out += c;
            continue;
        }
        out += '%';
        append_hex(out, byte, HexLetters::Upper);
    }
    return out;
}

std::string deletion_date()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The name in the trash for attempt n: "a.txt", then "a.2.txt", "a.3.txt"...
std::string trash_name(const std::string& name, int attempt)
{
    if (attempt == 1)
        return name;
    const std::size_t dot = name.rfind('.');
    const std::string suffix = "." + std::to_string(attempt);
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

enum class Moved { Yes, OtherDevice };

// The freedesktop home trash: the info record first (created exclusively,
// which also reserves the name), then the item renamed next to it without
// replacing anything. A failed rename takes the record back.
Result<Moved> move_to_home_trash(const HomeTrash& home, const fs::path& item)
{
    const std::string name = item.filename().string();
    const std::string record = "[Trash Info]\nPath=" + escape_trash_path(item.string())
                               + "\nDeletionDate=" + deletion_date() + "\n";
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string candidate = trash_name(name, attempt);
        const fs::path info = home.info / (candidate + ".trashinfo");
        UniqueFd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.is_valid()) {
            if (errno == EEXIST)
                continue;
            return std::unexpected(trash_error(errno, info));
        }
        if (!write_all(fd.get(), record)) {
            const int error = errno;
            ::unlink(info.c_str());
            return std::unexpected(trash_error(error, info));
        }
        fd.reset();
        const std::error_code moved = rename_no_replace(item, home.files / candidate);
        if (!moved)
            return Moved::Yes;
        ::unlink(info.c_str());
        if (moved == std::errc::file_exists)
            continue;
        if (moved == std::errc::cross_device_link)
            return Moved::OtherDevice;
        return std::unexpected(trash_error(moved.value(), item));
    }
    return std::unexpected(trash_error(EEXIST, item));
}

// A "files" folder of a freedesktop trash: the home trash's, or a top
// directory's ".Trash/<uid>/files" or ".Trash-<uid>/files".
bool is_trash_files_folder(const fs::path& folder)
{
    if (folder.filename() != "files")
        return false;
    const fs::path trash = folder.parent_path();
    const std::string uid = std::to_string(::getuid());
    return trash.filename() == "Trash" || trash.filename() == ".Trash-" + uid
           || (trash.filename() == uid && trash.parent_path().filename() == ".Trash");
}

// Another file system: Qt knows the top-directory trashes. It has been
// seen to report success for a "files/" folder under the working
// directory, so its answer is checked and such a move undone.
Result<void> move_to_other_trash(const fs::path& item)
{
    QFile file(QString::fromStdString(item.string()));
    if (!file.moveToTrash()) {
        QString text = file.errorString();
        if (text.isEmpty() || text == QLatin1String("Unknown error"))
            text = QString::fromStdString(system_text(EIO));
        return fail(ErrorKind::Io, text.toStdString(), item.string());
    }
    const fs::path landed = file.fileName().toStdString();
    if (is_trash_files_folder(landed.parent_path()))
        return {};
    (void)rename_no_replace(landed, item); // best effort: the item goes back where it was
    return fail(ErrorKind::Io, ModelText::tr("找不到可用的废纸篓"), item.string() + " went to " + landed.string());
}

} // namespace

Result<void> move_to_trash(const std::filesystem::path& path)
{
    std::error_code error;
    const fs::path item = fs::absolute(path, error).lexically_normal();
    if (error)
        return std::unexpected(trash_error(error.value(), path));
    struct stat st {
    };
    if (::lstat(item.c_str(), &st) != 0)
        return std::unexpected(trash_error(errno, item));
    auto home = open_home_trash();
    if (home && home->device == st.st_dev) {
        auto moved = move_to_home_trash(*home, item);
        if (!moved)
            return std::unexpected(moved.error());
        if (*moved == Moved::Yes)
            return {};
    }
    return move_to_other_trash(item);
}

std::optional<std::filesystem::path> known_folder(KnownFolder folder)
{
    std::filesystem::path path;
    switch (folder) {
    case KnownFolder::Home:
        path = home_directory();
        break;
    case KnownFolder::Desktop:
        path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
        break;
    case KnownFolder::Documents:
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
        break;
    case KnownFolder::Downloads:
        path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
        break;
    }
    std::error_code error;
    if (path.empty() || !std::filesystem::is_directory(path, error))
        return std::nullopt;
    return path;
}

} // namespace quorvex::platform
