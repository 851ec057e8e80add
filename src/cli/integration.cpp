/*
 * Finds out which parts of the command-line program and the agent skill files are present for the
 * user, and installs, refreshes or removes them. cli_install_path gathers the paths; the status,
 * install and removal functions take them as an argument and read the current state afresh on each
 * call. Off Windows, occupant_of classifies what stands at the command path, and status, install
 * and uninstall all act on that answer. On Windows, size and last-write time are compared instead,
 * and an old copy is renamed out of the way. run_integration_check joins both halves and refreshes
 * before it reports.
 */
#include "cli/integration.h"

#include "core/atomic_write.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/file_calls.h"
#if defined(_WIN32)
#include "core/hex.h"
#include "core/path_text.h"
#include "core/random.h"
#include "platform/desktop_files.h"
#include "platform/process.h"
#include "platform/user_folders.h"
#include "platform/user_path.h"

#include <QString>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <pwd.h>
#endif

namespace quorvex::cli::integration {

namespace {

constexpr const char* kCommandName = "quorvex-cli";
// Uninstall finds the file by this name alone, so changing the name would leave files already
// written behind.
constexpr const char* kEnvironmentFileName = "60-quorvex-cli.conf";

std::string os_text(int error_number)
{
    return errno_text(error_number);
}

std::unexpected<Error> io_failure(std::string message, int error_number, std::string detail = {})
{
    return fail(ErrorKind::Io, std::move(message) + ModelText::tr("：") + os_text(error_number), std::move(detail));
}

#if !defined(_WIN32)
// A lone "/" is kept so that the root does not become an empty string: "/usr/bin//" gives
// "/usr/bin" and "//" gives "/".
std::string without_trailing_slashes(std::string text)
{
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}
#endif

// The limit is checked after each chunk, so at most one chunk of 64 KiB beyond it is held in
// memory before the read fails. A file of exactly `limit` bytes is accepted.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit)
{
    UniqueFd fd(platform::open_file_for_reading(path));
    if (!fd)
        return io_failure(ModelText::tr("无法读取 ") + path.string(), errno);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            // A signal that arrives before any data is no failure; the read is repeated.
            if (errno == EINTR)
                continue;
            return io_failure(ModelText::tr("无法读取 ") + path.string(), errno);
        }
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > limit)
            return fail(ErrorKind::Io, ModelText::tr("文件过大：") + path.string());
    }
}

#if !defined(_WIN32)
// Reads in chunks, keeping the tail of each so that a match across two
// chunks is found; the programs are several megabytes.
bool file_contains(const std::filesystem::path& path, std::string_view needle)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    std::string window;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        // End of file and a read error both mean "not found", so a file that cannot be read to the
        // match is not taken for ours.
        if (got <= 0)
            return false;
        window.append(buffer.data(), static_cast<std::size_t>(got));
        if (window.find(needle) != std::string::npos)
            return true;
        // Keeps the last needle.size() - 1 bytes, the longest beginning of a match that the next
        // chunk could still complete. For the 26-byte console marker that is 25 bytes; the min
        // keeps a shorter window whole.
        window.erase(0, window.size() - std::min(window.size(), needle.size() - 1));
    }
}

// An inode number is unique only within one file system, so the device has to match too.
bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Compares size and modification time, not bytes. This works because install_cli_command gives the
// copy the source's st_mtim, down to the nanosecond.
bool same_content_stamp(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// An entry that is not a link gives an empty string as well, so callers need not check the type
// first.
std::string link_target(const std::filesystem::path& path)
{
    std::error_code ec;
    auto target = std::filesystem::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

// What stands at the command path, as far as replacing or removing it goes.
// Shipped: the command path is the shipped program itself (this program was
// installed into ~/.local/bin), which is neither replaced nor removed.
enum class Occupant { Nothing, Shipped, Ours, OurLink, ForeignLink, Foreign };

// The same directory entry, however the two paths are spelled (a HOME
// reached through a link, "..", a link to the program's folder).
bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ec_a, ec_b;
    // Only the parent folders are resolved, and the last name is compared as text. Resolving the
    // whole path would follow a link at the command path, and a link to the program would then
    // pass for the program itself.
    const std::filesystem::path folder_a = std::filesystem::canonical(a.parent_path(), ec_a);
    const std::filesystem::path folder_b = std::filesystem::canonical(b.parent_path(), ec_b);
    return !ec_a && !ec_b && folder_a == folder_b && a.filename() == b.filename();
}

// The order of the tests matters. lstat looks at the entry itself, so a link with no target still
// counts as an occupant. The shipped program is ruled out before the marker search, which it would
// pass as well, and would then be deleted by uninstall as Ours.
Occupant occupant_of(const IntegrationPaths& paths)
{
    struct stat entry {};
    if (::lstat(paths.command_path.c_str(), &entry) != 0)
        return Occupant::Nothing;
    if (same_entry(paths.command_path, paths.source_path))
        return Occupant::Shipped;
    // A hard link shares the program's bytes: a copy written over it would
    // not harm the program, but it is the program all the same.
    struct stat shipped {};
    if (S_ISREG(entry.st_mode) && ::stat(paths.source_path.c_str(), &shipped) == 0 && same_file(entry, shipped))
        return Occupant::Shipped;
    if (S_ISLNK(entry.st_mode)) {
        // stat follows links on both sides, so a chain of links to the program still counts as
        // OurLink. A dangling link fails the first stat and ends up as ForeignLink.
        struct stat target {}, source {};
        if (::stat(paths.command_path.c_str(), &target) == 0 && ::stat(paths.source_path.c_str(), &source) == 0 &&
            same_file(target, source))
            return Occupant::OurLink;
        return Occupant::ForeignLink;
    }
    // This test may read the whole file, so it comes after the cheaper ones.
    if (S_ISREG(entry.st_mode) && file_contains(paths.command_path, console_marker()))
        return Occupant::Ours;
    return Occupant::Foreign;
}

// The second test covers the time between an install and the next login, when the environment file
// names the folder but this process's PATH does not show it yet.
bool folder_is_on_path(const IntegrationPaths& paths)
{
    const std::filesystem::path folder = paths.command_path.parent_path();
    return path_contains_dir(paths.path_store.search_path, folder) ||
           environment_file_names_dir(paths.path_store.environment_file, folder);
}

// environment.d expands "$" (even after a backslash) and PATH splits at
// ':', so such a folder cannot be named there faithfully.
bool can_name_in_environment_file(const std::string& folder)
{
    // Line breaks are refused too, because the file holds one assignment per line.
    return folder.find_first_of("$\\:\n\r") == std::string::npos;
}
#endif

// Empty parts are kept, and the result has at least one part: "a::b" gives "a", "", "b", and an
// empty text gives one empty part. remove_path_dir needs this to put the other entries back
// unchanged. The views point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

#if !defined(_WIN32)
// The first `name` in the PATH's folders, as a shell would find it.
std::optional<std::filesystem::path> find_on_path(std::string_view search_path, const std::string& name,
                                                  struct stat& found)
{
    for (std::string_view entry : split(search_path, ':')) {
        if (entry.empty() || entry.front() != '/')
            continue; // a relative entry depends on the shell's folder
        std::filesystem::path candidate = std::filesystem::path(entry) / name;
        // Each candidate overwrites `found`, so it describes the result only when a path is
        // returned. stat follows links, which lets cli_command_status recognise the shipped
        // program behind a link on the PATH.
        if (::stat(candidate.c_str(), &found) == 0 && S_ISREG(found.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}
#endif

// The folders are relative to the home folder; skill_path joins them, giving for example
// ~/.claude/skills/quorvex/SKILL.md.
std::filesystem::path agent_folder(SkillAgent agent)
{
    switch (agent) {
    case SkillAgent::General:
        return std::filesystem::path(".agents") / "skills";
    case SkillAgent::Codex:
        return std::filesystem::path(".codex") / "skills";
    case SkillAgent::Claude:
        return std::filesystem::path(".claude") / "skills";
    case SkillAgent::OpenCode:
        return std::filesystem::path(".config") / "opencode" / "skills";
    }
    unreachable("every skill agent has a folder");
}

// create_directories reports no error for a folder that already exists, so callers need not check
// first.
Result<void> create_folder(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return fail(ErrorKind::Io, ModelText::tr("无法创建文件夹 %1：%2", {folder.string(), ec.message()}));
    return {};
}

} // namespace

std::string console_marker()
{
    // Put together at run time, so that only the console program holds it
    // as one piece.
    std::string marker = "quorvex-console-program";
    // Changing any piece of the marker makes copies that are already installed count as Foreign,
    // and install_cli_command would then refuse to replace them.
    marker += ":v1";
    return marker;
}

#if !defined(_WIN32)
// Environment values count only when they are absolute. Otherwise HOME gives way to the home
// folder in the password database, and XDG_CONFIG_HOME to ~/.config.
std::optional<IntegrationPaths> cli_install_path()
{
    std::filesystem::path home;
    if (const char* value = std::getenv("HOME"); value && value[0] == '/')
        home = value;
    else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        home = entry->pw_dir;
    else
        return std::nullopt;
    std::error_code ec;
    // This link leads to the running binary however it was started, so source_path is its
    // neighbour and not whatever the PATH would find. Whether source_path exists is left to the
    // status and install functions.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || executable.empty())
        return std::nullopt;
    std::filesystem::path config = home / ".config";
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && value[0] == '/')
        config = value;
    IntegrationPaths paths;
    paths.home = home;
    paths.command_path = home / ".local" / "bin" / kCommandName;
    paths.source_path = executable.parent_path() / kCommandName;
    const char* search_path = std::getenv("PATH");
    paths.path_store.search_path = search_path ? search_path : "";
    paths.path_store.environment_file = config / "environment.d" / kEnvironmentFileName;
    return paths;
}

// Entries are compared as text without resolving links: "/home/u/.local/bin/" matches
// "/home/u/.local/bin", but a link to that folder does not. Empty entries are skipped, as they
// name no folder.
bool path_contains_dir(std::string_view path_text, const std::filesystem::path& folder)
{
    const std::string wanted = without_trailing_slashes(folder.string());
    for (std::string_view entry : split(path_text, ':')) {
        if (!entry.empty() && without_trailing_slashes(std::string(entry)) == wanted)
            return true;
    }
    return false;
}

bool environment_file_names_dir(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    // A file that is missing, unreadable or larger than 1 MiB counts as not naming the folder.
    auto text = read_whole_file(file, 1 << 20);
    if (!text)
        return false;
    for (std::string_view line : split(*text, '\n')) {
        // The line that install writes, PATH=${PATH}:/home/u/.local/bin, loses its first five
        // characters here and splits into "${PATH}" and the folder, so the second part matches.
        if (line.starts_with("PATH=") && path_contains_dir(line.substr(5), folder))
            return true;
    }
    return false;
}

// A case that returns has settled the state. A case that breaks has a usable command in place, so
// only the PATH tests at the end remain.
CliCommandStatus cli_command_status(const IntegrationPaths& paths)
{
    struct stat source {};
    const bool has_source = ::stat(paths.source_path.c_str(), &source) == 0;
    switch (occupant_of(paths)) {
    case Occupant::Nothing: {
        if (!has_source)
            return {CliCommandState::Missing, {}, false};
        struct stat found {};
        const auto on_path = find_on_path(paths.path_store.search_path, kCommandName, found);
        // Compared by file identity, so a different program of the same name found first on the
        // PATH leads to NotInstalled.
        if (on_path && same_file(found, source))
            return {CliCommandState::ShippedOnPath, {}, false, on_path->string()};
        return {CliCommandState::NotInstalled, {}, false};
    }
    case Occupant::Shipped:
        if (path_contains_dir(paths.path_store.search_path, paths.command_path.parent_path()))
            return {CliCommandState::ShippedOnPath, {}, false, paths.command_path.string()};
        break; // only the PATH entry is ours to add or take away
    case Occupant::ForeignLink:
        return {CliCommandState::BrokenLink, link_target(paths.command_path), false};
    case Occupant::Foreign:
        return {CliCommandState::HeldByOther, link_target(paths.command_path), false};
    case Occupant::Ours: {
        struct stat command {};
        // Without a source there is nothing to compare with, so the copy then goes on to the PATH
        // tests and is not called outdated.
        if (has_source && ::stat(paths.command_path.c_str(), &command) == 0 && !same_content_stamp(source, command))
            return {CliCommandState::Outdated, {}, false};
        break;
    }
    // The link leads to the source itself, so it cannot be outdated.
    case Occupant::OurLink:
        break;
    }
    const std::filesystem::path folder = paths.command_path.parent_path();
    // This process's PATH is asked first, so that from_next_login is set only when the environment
    // file alone names the folder.
    if (path_contains_dir(paths.path_store.search_path, folder))
        return {CliCommandState::Installed, {}, false};
    if (environment_file_names_dir(paths.path_store.environment_file, folder))
        return {CliCommandState::Installed, {}, true};
    return {CliCommandState::NotOnPath, {}, false};
}

// The refusals (no source, a foreign file, a folder that cannot be written into the environment
// file) come before the first write, so a refused call changes nothing. Later steps are not rolled
// back: if the environment file fails, the new command stays in place.
Result<void> install_cli_command(const IntegrationPaths& paths)
{
    struct stat source {};
    if (::stat(paths.source_path.c_str(), &source) != 0)
        return fail(ErrorKind::NotFound, ModelText::tr("找不到 ") + paths.source_path.string(), os_text(errno));
    const Occupant occupant = occupant_of(paths);
    // Only Foreign stops the install. A foreign link goes on to be replaced, although uninstall
    // refuses to delete one.
    if (occupant == Occupant::Foreign)
        return fail(ErrorKind::AlreadyExists, paths.command_path.string() + ModelText::tr(" 已被其他程序占用，没有替换它"));
    const std::filesystem::path folder = paths.command_path.parent_path();
    const bool needs_path_entry = !folder_is_on_path(paths);
    if (needs_path_entry && !can_name_in_environment_file(folder.string()))
        return fail(ErrorKind::InvalidInput, ModelText::tr("无法把 %1 加入 PATH：文件夹名里有 $、\\、: 或换行", {folder.string()}));

    if (occupant != Occupant::Shipped) {
        QV_TRY(create_folder(folder));
        const std::string bytes = QV_TRY(read_whole_file(paths.source_path, std::size_t(1) << 30));
        AtomicWriteOptions copy;
        copy.mode = 0755;
        copy.temp_name = paths.command_path.filename().string() + ".new";
        // same_content_stamp depends on this. With the time of writing instead, a fresh copy would
        // be reported as Outdated.
        copy.modified_time = source.st_mtim;
        QV_TRY(write_file_atomically(paths.command_path, bytes, copy));
    }

    if (!needs_path_entry)
        return {};
    const std::filesystem::path& file = paths.path_store.environment_file;
    QV_TRY(create_folder(file.parent_path()));
    // ${PATH} keeps the entries the session already has. The folder goes last, so programs in
    // those entries are found first.
    return write_file_atomically(file, "PATH=${PATH}:" + folder.string() + "\n");
}

Result<void> uninstall_cli_command(const IntegrationPaths& paths)
{
    switch (occupant_of(paths)) {
    case Occupant::Foreign:
    case Occupant::ForeignLink:
        return fail(ErrorKind::AlreadyExists, paths.command_path.string() + ModelText::tr(" 不是这个 Quorvex 安装的，没有移除它"));
    case Occupant::Ours:
    case Occupant::OurLink:
        if (::unlink(paths.command_path.c_str()) != 0 && errno != ENOENT)
            return io_failure(ModelText::tr("无法删除 ") + paths.command_path.string(), errno);
        break;
    case Occupant::Shipped: // the program itself stays; only our PATH entry goes
    case Occupant::Nothing:
        break;
    }
    // Also reached when the command is already gone, so a repeated call still takes the PATH entry
    // away. A missing file counts as done.
    const std::filesystem::path& file = paths.path_store.environment_file;
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return io_failure(ModelText::tr("无法删除 ") + file.string(), errno);
    return {};
}

#else

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWindowsCommandName = "quorvex-cli.exe";

std::string display(const fs::path& path)
{
    return path_to_display_text(path);
}

// Trimmed of white space, without trailing '\' and '/', lower-cased.
QString normal_form(std::string_view text)
{
    QString normal = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    while (normal.endsWith(u'\\') || normal.endsWith(u'/'))
        normal.chop(1);
    return normal.toLower();
}

// A bare file name has an empty parent, which cannot be opened for listing; "." names the same
// folder.
fs::path folder_of(const fs::path& command)
{
    fs::path folder = command.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

// "<name>.<32 lower-case hex digits of a random version-4 UUID>.old".
fs::path aside_name(const fs::path& file)
{
    unsigned char uuid[16];
    fill_random(uuid, sizeof uuid);
    // Byte 6 gets the version number 4 in its upper half, and byte 8 gets the variant bits 10 at
    // its top: a random 0xff becomes 0x4f and 0xbf.
    uuid[6] = static_cast<unsigned char>((uuid[6] & 0x0f) | 0x40);
    uuid[8] = static_cast<unsigned char>((uuid[8] & 0x3f) | 0x80);
    // The name is new each time, because an earlier copy may still be running under its own name.
    // Staying in the same folder keeps the move a plain rename on one volume.
    return file.parent_path() / (file.filename().native() + L"." +
                                 fs::path(hex_encode(std::span<const unsigned char>(uuid))).native() + L".old");
}

// A running program cannot be overwritten or deleted, only renamed: the old
// copy is moved out of the way. A missing one is no failure.
Result<void> move_aside(const fs::path& file)
{
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link whose target is gone is moved as well.
    if (!fs::exists(fs::symlink_status(file, ec)))
        return {};
    fs::rename(file, aside_name(file), ec);
    if (ec)
        return fail(ErrorKind::Io, ModelText::tr("无法删除 ") + display(file), ec.message());
    return {};
}

// The copies moved aside earlier; one that still runs stays for the next time.
void sweep_moved_aside(const fs::path& file)
{
    const std::wstring prefix = file.filename().native() + L".";
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(file), ec), end; !ec && it != end; it.increment(ec)) {
        const std::wstring name = it->path().filename().native();
        // The size test keeps prefix and suffix from overlapping. "quorvex-cli.exe." has 16
        // characters, so a name needs more than 20; "quorvex-cli.exe.old", where both would share
        // a dot, has 19 and is left alone.
        if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(L".old")) {
            // A copy that still runs cannot be deleted. Putting that error into `ec` would end the
            // loop before the remaining copies were tried.
            std::error_code ignored;
            (void)fs::remove(it->path(), ignored);
        }
    }
}

struct FileStamp {
    std::uintmax_t size = 0;
    fs::file_time_type modified;
};

// Gives nothing when either value cannot be read, so the status treats an unreadable file like a
// missing one.
std::optional<FileStamp> stamp_of(const fs::path& path)
{
    std::error_code ec;
    FileStamp stamp;
    stamp.size = fs::file_size(path, ec);
    if (ec)
        return std::nullopt;
    stamp.modified = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    return stamp;
}

} // namespace

std::optional<IntegrationPaths> cli_install_path()
{
    const auto profile = platform::known_folder(platform::KnownFolder::Home);
    const auto local = platform::user_cache_folder();
    const fs::path executable = platform::running_program_path();
    if (!profile || !local || executable.empty())
        return std::nullopt;
    IntegrationPaths paths;
    paths.home = *profile;
    paths.command_path = *local / "Quorvex" / "bin" / kWindowsCommandName;
    paths.source_path = executable.parent_path() / kWindowsCommandName;
    paths.path_store.search_path = platform::environment_variable("PATH").value_or("");
    paths.path_store.registry_key = std::string(platform::kUserEnvironmentKey);
    return paths;
}

bool path_contains_dir(std::string_view path_text, const fs::path& folder)
{
    const QString wanted = normal_form(display(folder));
    for (std::string_view entry : split(path_text, ';')) {
        if (normal_form(entry) == wanted)
            return true;
    }
    return false;
}

std::string append_path_dir(std::string_view path_text, const fs::path& folder)
{
    std::string text(path_text);
    if (!text.empty() && !text.ends_with(';'))
        text += ';';
    return text + display(folder);
}

std::string remove_path_dir(std::string_view path_text, const fs::path& folder)
{
    const QString wanted = normal_form(display(folder));
    std::string kept;
    // A flag is needed because the first kept entry may be empty, which kept.empty() could not
    // tell from no entry: ";X;B" without X must give ";B", not "B".
    bool first = true;
    for (std::string_view entry : split(path_text, ';')) {
        if (normal_form(entry) == wanted)
            continue;
        if (!first)
            kept += ';';
        kept += entry;
        first = false;
    }
    return kept;
}

CliCommandStatus cli_command_status(const IntegrationPaths& paths)
{
    const auto source = stamp_of(paths.source_path);
    const auto command = stamp_of(paths.command_path);
    // Missing needs both files to be absent; a copy whose source is gone skips the comparison
    // below and is judged by the PATH alone.
    if (!command)
        return {source ? CliCommandState::NotInstalled : CliCommandState::Missing, {}, false};
    // The install gives the copy the source's last-write time.
    if (source && (source->size != command->size || source->modified != command->modified))
        return {CliCommandState::Outdated, {}, false};
    // Without a key the PATH is left alone, so the copy by itself counts as installed.
    if (paths.path_store.registry_key.empty())
        return {CliCommandState::Installed, {}, false};
    // The registry is asked, not this process's PATH, which was fixed at its start and would not
    // show an entry added since.
    const auto value = platform::read_user_path_value(paths.path_store.registry_key);
    if (value && path_contains_dir(*value, folder_of(paths.command_path)))
        return {CliCommandState::Installed, {}, false};
    return {CliCommandState::NotOnPath, {}, false};
}

// The new program is complete under its ".new" name before the old one is touched, so a failed
// copy leaves the command as it was. move_aside must come before the rename, since a running
// program cannot be overwritten.
Result<void> install_cli_command(const IntegrationPaths& paths)
{
    std::error_code ec;
    // Read before anything is created, which makes it the check that the source exists as well.
    const fs::file_time_type source_time = fs::last_write_time(paths.source_path, ec);
    if (ec)
        return fail(ErrorKind::NotFound, ModelText::tr("找不到 ") + display(paths.source_path), ec.message());
    const fs::path folder = folder_of(paths.command_path);
    QV_TRY(create_folder(folder));
    fs::path copy = paths.command_path;
    copy += ".new";
    fs::copy_file(paths.source_path, copy, fs::copy_options::overwrite_existing, ec);
    // Set before the rename, so the command does not appear under its final name with a time that
    // the status would call Outdated. An error from the copy or from this step reaches the one
    // check below.
    if (!ec)
        fs::last_write_time(copy, source_time, ec);
    if (ec)
        return fail(ErrorKind::Io, ModelText::tr("无法写入文件 ") + display(copy), ec.message());
    QV_TRY(move_aside(paths.command_path));
    fs::rename(copy, paths.command_path, ec);
    if (ec)
        return fail(ErrorKind::Io, ModelText::tr("无法写入文件 ") + display(paths.command_path), ec.message());
    // Coming after the rename, the sweep also deletes the copy just moved aside, unless it is
    // still running.
    sweep_moved_aside(paths.command_path);

    const std::string& key = paths.path_store.registry_key;
    if (key.empty())
        return {};
    // A failed read must end the install here: appending to an assumed empty text would replace
    // the user's whole PATH.
    const std::string value = QV_TRY(platform::read_user_path_value(key));
    if (path_contains_dir(value, folder))
        return {};
    return platform::write_user_path_value(key, append_path_dir(value, folder));
}

Result<void> uninstall_cli_command(const IntegrationPaths& paths)
{
    // A command that is already gone is no failure, so a repeated call still cleans up the PATH
    // and the folder.
    QV_TRY(move_aside(paths.command_path));
    sweep_moved_aside(paths.command_path);
    const fs::path folder = folder_of(paths.command_path);
    if (const std::string& key = paths.path_store.registry_key; !key.empty()) {
        const std::string value = QV_TRY(platform::read_user_path_value(key));
        if (path_contains_dir(value, folder))
            QV_TRY(platform::write_user_path_value(key, remove_path_dir(value, folder)));
    }
    // Has to come last, as the folder can be empty only once the command and the old copies have
    // left it. A copy that still runs keeps the folder in place.
    std::error_code ignored;
    (void)fs::remove(folder, ignored); // only an empty folder goes
    return {};
}
#endif

std::filesystem::path skill_path(const IntegrationPaths& paths, SkillAgent agent)
{
    return paths.home / agent_folder(agent) / "quorvex" / "SKILL.md";
}

// The comparison is byte for byte, so an edit by the user or changed line ends give Differs. A
// file that cannot be read, or is larger than 1 MiB, counts as Missing, and update_outdated_skills
// then leaves it alone.
SkillStatus skill_status(const IntegrationPaths& paths, SkillAgent agent)
{
    auto bytes = read_whole_file(skill_path(paths, agent), 1 << 20);
    if (!bytes)
        return SkillStatus::Missing;
    return *bytes == skill_text() ? SkillStatus::Current : SkillStatus::Differs;
}

Result<void> write_skill_file(const IntegrationPaths& paths, SkillAgent agent)
{
    const std::filesystem::path file = skill_path(paths, agent);
    QV_TRY(create_folder(file.parent_path()));
    AtomicWriteOptions options;
    options.temp_name = "SKILL.md.tmp";
    return write_file_atomically(file, skill_text(), options);
}

// The text is not compared first, so a file the user has edited is deleted as well.
Result<void> remove_skill_file(const IntegrationPaths& paths, SkillAgent agent)
{
    const std::filesystem::path file = skill_path(paths, agent);
    // A file that is already gone passes, so that its empty folder is still removed.
    if (platform::unlink_file(file) != 0 && errno != ENOENT)
        return io_failure(ModelText::tr("无法删除 ") + file.string(), errno);
    // Only an empty folder goes: the user may keep other files beside ours.
#if defined(_WIN32)
    std::error_code ignored;
    (void)std::filesystem::remove(file.parent_path(), ignored);
#else
    (void)::rmdir(file.parent_path().c_str());
#endif
    return {};
}

// The first failure ends the loop and the count is lost, but files rewritten before it keep their
// new text.
Result<std::size_t> update_outdated_skills(const IntegrationPaths& paths)
{
    std::size_t written = 0;
    for (SkillAgent agent : kSkillAgents) {
        if (skill_status(paths, agent) != SkillStatus::Differs)
            continue;
        QV_TRY(write_skill_file(paths, agent));
        ++written;
    }
    return written;
}

// The report is built after the refresh, so a refresh that failed still shows as Outdated or
// Differs. A command that is not installed is left that way; only an outdated one is written.
IntegrationReport run_integration_check(const IntegrationPaths& paths, bool update_outdated)
{
    if (update_outdated) {
        // The start-up refresh is best effort: the report shows what is left.
        if (cli_command_status(paths).state == CliCommandState::Outdated)
            (void)install_cli_command(paths);
        (void)update_outdated_skills(paths);
    }
    IntegrationReport report;
    report.command = cli_command_status(paths);
    // The loop runs to the size of kSkillAgents while `skills` has its own fixed length of 4, so
    // another agent needs both arrays enlarged, and a folder in agent_folder.
    for (std::size_t i = 0; i < kSkillAgents.size(); ++i)
        report.skills[i] = {kSkillAgents[i], skill_status(paths, kSkillAgents[i])};
    return report;
}

} // namespace quorvex::cli::integration
