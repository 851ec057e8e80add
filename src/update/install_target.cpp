/*
 * Decides whether the running copy can replace itself and prepares the command that does so.
 * InstallTarget::detect fills an InstallProbe from the process and the file system,
 * detect_installation turns it into an Installation, and that selects the target object. A target
 * then works in two steps: stage records the downloaded file with its size and digest, and
 * prepare_restart turns that record into a launch description. Nothing is started here; the
 * returned script first waits for the given process to end, because the program file is swapped
 * only after that. Installations that cannot update carry a Blocker, which blocker_text turns into
 * a sentence for the user.
 */
#include "update/install_target.h"

#include "core/random.h"
#include "core/text.h"
#include "core/path_text.h"
#include "core/unique_fd.h"
#include "platform/process.h"
#include "platform/user_folders.h"
#include "update/available_update.h"
#include "update/verify.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#endif

namespace quorvex::update {
namespace {

namespace fs = std::filesystem;

// Formed when used, so that they follow the language in effect.
std::string not_self_updating_text() { return ModelText::tr("这份 Quorvex 无法自动更新"); }
std::string installer_missing_text() { return ModelText::tr("找不到下载的安装程序"); }

// A bare file name has an empty parent_path(), and joining a name to that would lose the intended
// folder. With fallback ".", "quorvex.exe" gives "." while "C:\Apps\quorvex.exe" gives "C:\Apps".
fs::path parent_or(const fs::path& path, const fs::path& fallback)
{
    fs::path parent = path.parent_path();
    return parent.empty() ? fallback : parent;
}

Installation not_updatable(UpdateBlocker kind, fs::path path = {})
{
    return Installation{Installation::Kind::NotUpdatable, {}, Blocker{kind, std::move(path)}};
}

// The order of the checks decides which blocker is reported: first the shape of the name, then a
// translocated path, then write access, and the disk image last.
Installation detect_macos(const InstallProbe& probe)
{
    if (!probe.application_path)
        return not_updatable(UpdateBlocker::NotAppBundle);
    const fs::path& bundle = *probe.application_path;
    const std::string name = bundle.filename().string();
    const std::size_t dot = name.rfind('.');
    // Needs a non-empty stem and exactly the extension "app". "Quorvex.app" has its last dot at 7
    // and passes; ".app" has it at 0 and fails, as does a path with a trailing slash, whose
    // filename() is empty.
    if (name.empty() || name == ".." || dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "app")
        return not_updatable(UpdateBlocker::NotAppBundle);
    // Compares whole path components, so a folder whose name merely contains this word does not
    // match.
    for (const fs::path& part : bundle) {
        if (part == "AppTranslocation")
            return not_updatable(UpdateBlocker::NotInApplications);
    }
    const fs::path folder = parent_or(bundle, "/");
    // Both must be writable: the folder to exchange the bundle's entry, the bundle to change what
    // is inside.
    if (probe.writable(folder) && probe.writable(bundle))
        return Installation{Installation::Kind::AppBundle, bundle, {}};
    // Reached only when write access is missing, so a bundle on a writable volume has already been
    // accepted. "/Volumes/Quorvex/Quorvex.app" has the components "/" and "Volumes" first and is
    // reported as a disk image; "/Applications/Quorvex.app" falls through to NotWritable.
    auto first = bundle.begin();
    if (first != bundle.end() && *first == "/" && std::next(first) != bundle.end() && *std::next(first) == "Volumes")
        return not_updatable(UpdateBlocker::DiskImage);
    return not_updatable(UpdateBlocker::NotWritable, folder);
}

// Looks at the entry itself and does not follow a symbolic link, so a link to a regular file gives
// false. A missing file or a failed query gives false too, without throwing.
bool is_regular_file_not_link(const fs::path& path)
{
#if defined(_WIN32)
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::regular;
#else
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
#endif
}

std::uint32_t current_process_id()
{
#if defined(_WIN32)
    return static_cast<std::uint32_t>(::_getpid());
#else
    return static_cast<std::uint32_t>(::getpid());
#endif
}

std::string path_text(const fs::path& path)
{
    return path_to_utf8(path).value_or(path_to_display_text(path));
}

#if !defined(_WIN32)

// Copies `from` to a new file `to` (0755), flushed to the disk.
UpdateResult<void> copy_executable(const fs::path& from, const fs::path& to)
{
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return std::unexpected(UpdateError::install(file_error(errno).text));
    (void)::unlink(to.c_str());  // a copy left by an earlier attempt; absent is the normal case
    // O_EXCL makes the open fail if anything has taken the name since the unlink, so the data goes
    // into a newly created file and never into an existing one or through a link.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755));
    if (!out)
        return std::unexpected(UpdateError::install(file_error(errno).text));
    std::vector<char> buffer(65'536);
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(UpdateError::install(file_error(errno).text));
        if (n == 0)
            break;
        // write() may take fewer bytes than asked. If 65536 were read and the first call takes
        // 40000, the next starts at offset 40000 with the remaining 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return std::unexpected(UpdateError::install(file_error(errno).text));
            done += w;
        }
    }
    // The mode given to open() is reduced by the umask (077 would leave 0700), so it is set again
    // here. The fsync comes before success is reported, so the later rename does not put a name on
    // data that has not reached the disk.
    if (::fchmod(out.get(), 0755) != 0 || ::fsync(out.get()) != 0)
        return std::unexpected(UpdateError::install(file_error(errno).text));
    return {};
}
#endif

}  // namespace

#if !defined(_WIN32)
// kill -0 sends no signal and only tests whether the process still exists, so the loop ends once
// it is gone. If mv fails, the copy is removed and the old AppImage stays in place, which the last
// line then starts when a relaunch was asked for.
const std::string_view kAppImageRestartScript =
    "while kill -0 \"$QUORVEX_UPDATE_PID\" 2>/dev/null; do sleep 0.1; done\n"
    "mv -f -- \"$QUORVEX_UPDATE_SETUP\" \"$QUORVEX_UPDATE_APP\" || rm -f -- \"$QUORVEX_UPDATE_SETUP\"\n"
    "if [ \"$QUORVEX_UPDATE_RELAUNCH\" = 1 ]; then exec \"$QUORVEX_UPDATE_APP\"; fi\n";
#endif

// Only NotWritable uses the path. The switch has no default, so a value outside the enumeration
// ends in the empty text after it.
std::string blocker_text(const Blocker& blocker)
{
    switch (blocker.kind) {
    case UpdateBlocker::DevelopmentBuild:
        return ModelText::tr("开发构建，不检查更新");
    case UpdateBlocker::NotInApplications:
        return ModelText::tr("Quorvex 不在“应用程序”文件夹中，无法自动更新。请把它移到“应用程序”文件夹后重新打开");
    case UpdateBlocker::DiskImage:
        return ModelText::tr("Quorvex 正在从磁盘映像运行，无法自动更新。请先把它拖到“应用程序”文件夹");
    case UpdateBlocker::NotWritable:
        return ModelText::tr("没有权限写入 %1，无法自动更新", {blocker.path.string()});
    case UpdateBlocker::NotAppBundle:
        return ModelText::tr("Quorvex 不是从应用程序包运行的，无法自动更新");
    case UpdateBlocker::NotInstalled:
        return ModelText::tr("这份 Quorvex 不是用安装程序安装的，无法自动更新");
    case UpdateBlocker::NotAppImage:
        return ModelText::tr("这份 Quorvex 不是 AppImage，请用安装它的方式更新");
    case UpdateBlocker::UnsupportedPlatform:
        return ModelText::tr("Quorvex 没有为这个系统提供更新");
    }
    return {};
}

// Touches the system only through the probe's functions, so a system other than the running one
// can be evaluated by filling in the fields. An unknown system name ends as UnsupportedPlatform.
Installation detect_installation(const InstallProbe& probe)
{
    if (probe.system == "windows") {
        const fs::path folder = parent_or(probe.program_path, ".");
        if (probe.exists(folder / "unins000.exe"))
            return Installation{Installation::Kind::Installer, probe.program_path, {}};
        return not_updatable(UpdateBlocker::NotInstalled);
    }
    if (probe.system == "linux") {
        if (!probe.appimage_path)
            return not_updatable(UpdateBlocker::NotAppImage);
        // The folder's permission counts, not the AppImage's own, because the swap creates a
        // sibling and renames it, and both change the folder. For "/opt/Quorvex.AppImage" the
        // probe asks about "/opt", which is also the path the blocker carries.
        const fs::path folder = parent_or(*probe.appimage_path, "/");
        if (probe.writable(folder))
            return Installation{Installation::Kind::AppImage, *probe.appimage_path, {}};
        return not_updatable(UpdateBlocker::NotWritable, folder);
    }
    if (probe.system == "macos")
        return detect_macos(probe);
    return not_updatable(UpdateBlocker::UnsupportedPlatform);
}

// Derived from the virtual installation(), so a target reports a blocker exactly when its kind is
// NotUpdatable.
std::optional<Blocker> InstallTarget::blocker() const
{
    const Installation here = installation();
    if (here.kind == Installation::Kind::NotUpdatable)
        return here.blocker;
    return std::nullopt;
}

std::shared_ptr<const InstallTarget> InstallTarget::detect(const std::optional<fs::path>& application_path)
{
    InstallProbe probe;
#if defined(_WIN32)
    probe.system = "windows";
    probe.program_path = platform::running_program_path();
    probe.application_path = application_path;
    probe.writable = [](const fs::path& path) { return ::_waccess(path.c_str(), 2) == 0; };
    probe.exists = [](const fs::path& path) {
        std::error_code error;
        return fs::exists(path, error);
    };
#else
    probe.system = "linux";
    probe.program_path = platform::running_program_path();
    probe.application_path = application_path;
    // The AppImage runtime sets this variable to the path of the image file. An empty value counts
    // as unset, which leads to NotAppImage.
    if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage)
        probe.appimage_path = fs::path(appimage);
    probe.writable = [](const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; };
    probe.exists = [](const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0;
    };
#endif
    const Installation found = detect_installation(probe);
    switch (found.kind) {
#if !defined(_WIN32)
    case Installation::Kind::AppImage:
        return std::make_shared<AppImageTarget>(found.path);
#endif
    case Installation::Kind::Installer:
        return std::make_shared<InstallerTarget>(found, probe.program_path);
    case Installation::Kind::NotUpdatable:
        return std::make_shared<UnsupportedTarget>(found.blocker);
    // No target class handles these kinds in this build, so they leave the switch and get the
    // UnsupportedPlatform target below.
    case Installation::Kind::AppBundle:
#if defined(_WIN32)
    case Installation::Kind::AppImage:
#endif
        break;
    }
    return std::make_shared<UnsupportedTarget>(Blocker{UpdateBlocker::UnsupportedPlatform, {}});
}

Installation UnsupportedTarget::installation() const
{
    return Installation{Installation::Kind::NotUpdatable, {}, m_reason};
}

// Both operations fail with the same general text; the specific reason is available through
// installation() and blocker().
UpdateResult<StagedUpdate> UnsupportedTarget::stage(const fs::path&, const AvailableUpdate&) const
{
    return std::unexpected(UpdateError::install(not_self_updating_text()));
}

UpdateResult<RestartAction> UnsupportedTarget::prepare_restart(const StagedUpdate&, bool) const
{
    return std::unexpected(UpdateError::install(not_self_updating_text()));
}

InstallerTarget::InstallerTarget(Installation installation, fs::path program, std::uint32_t pid)
    : m_installation(std::move(installation)), m_program(std::move(program)), m_pid(pid)
{
}

Installation InstallerTarget::installation() const
{
    return m_installation;
}

// Moves and copies nothing: the record points at the downloaded file, which must stay in place
// until prepare_restart.
UpdateResult<StagedUpdate> InstallerTarget::stage(const fs::path& file, const AvailableUpdate& update) const
{
    return StagedUpdate{file, update.version, update.size, update.sha256};
}

UpdateResult<RestartAction> InstallerTarget::prepare_restart(const StagedUpdate& staged, bool relaunch) const
{
    if (!is_regular_file_not_link(staged.installer))
        return std::unexpected(UpdateError::install(installer_missing_text()));
    // A pid of 0 is resolved here, in the process the script has to wait for.
    return RestartAction(build_installer_launch(m_pid > 0 ? m_pid : current_process_id(), path_text(staged.installer),
                                                path_text(m_program), relaunch,
                                                platform::environment_variable("SystemRoot")));
}

#if !defined(_WIN32)
AppImageTarget::AppImageTarget(fs::path appimage, int pid) : m_appimage(std::move(appimage)), m_pid(pid) {}

Installation AppImageTarget::installation() const
{
    return Installation{Installation::Kind::AppImage, m_appimage, {}};
}

// The leading dot hides the file and the suffix keeps it apart from the AppImage:
// "/opt/Quorvex.AppImage" gives "/opt/.Quorvex.AppImage.update". The name is fixed, so a later
// attempt replaces what an earlier one left.
fs::path AppImageTarget::setup_path() const
{
    return parent_or(m_appimage, "/") / ("." + m_appimage.filename().string() + ".update");
}

UpdateResult<StagedUpdate> AppImageTarget::stage(const fs::path& file, const AvailableUpdate& update) const
{
    return StagedUpdate{file, update.version, update.size, update.sha256};
}

UpdateResult<RestartAction> AppImageTarget::prepare_restart(const StagedUpdate& staged, bool relaunch) const
{
    if (!is_regular_file_not_link(staged.installer))
        return std::unexpected(UpdateError::install(installer_missing_text()));
    // The download may have been verified days ago: check it again now.
    const Asset expected{{}, staged.size, staged.sha256};
    // A mismatch is passed on as it is; any other failure keeps its text but becomes an install
    // error.
    if (UpdateResult<void> verified = verify_download(staged.installer, expected); !verified)
        return std::unexpected(verified.error().kind == UpdateError::Kind::Mismatch
                                   ? verified.error()
                                   : UpdateError::install(verified.error().text));
    const fs::path setup = setup_path();
    if (UpdateResult<void> copied = copy_executable(staged.installer, setup); !copied) {
        (void)::unlink(setup.c_str());  // best effort: a half copy is never run
        return std::unexpected(copied.error());
    }
    // The script puts the copy in place, not the staged file, so the digest has to hold for the
    // copy as well. Any failure here, a read error included, is reported as a mismatch, and the
    // copy is removed.
    if (UpdateResult<void> verified = verify_download(setup, expected); !verified) {
        (void)::unlink(setup.c_str());
        return std::unexpected(UpdateError::mismatch());
    }
    InstallerLaunch launch;
    launch.program = "/bin/sh";
    launch.arguments = {"-c", std::string(kAppImageRestartScript)};
    launch.environment = {
        {"QUORVEX_UPDATE_PID", std::to_string(m_pid > 0 ? m_pid : ::getpid())},
        {"QUORVEX_UPDATE_SETUP", setup.string()},
        {"QUORVEX_UPDATE_APP", m_appimage.string()},
        {"QUORVEX_UPDATE_RELAUNCH", relaunch ? "1" : "0"},
    };
    return RestartAction(std::move(launch));
}
#endif

// Without a system root the fallback gives
// "C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe".
InstallerLaunch build_installer_launch(std::uint32_t pid, const std::string& installer, const std::string& program,
                                       bool relaunch, const std::optional<std::string>& system_root)
{
    InstallerLaunch launch;
    launch.program = system_root.value_or("C:\\Windows") + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    // The text is constant and the paths arrive through the environment, so quotes or spaces in
    // them are never parsed as script. Get-Process fails once the process has ended;
    // SilentlyContinue turns that into an empty result, which ends the loop. -Wait holds the
    // relaunch back until the installer has finished.
    const std::string script =
        "$ErrorActionPreference = 'SilentlyContinue'\n"
        "$waitFor = [int]$env:QUORVEX_UPDATE_PID\n"
        "while (Get-Process -Id $waitFor) { Start-Sleep -Milliseconds 100 }\n"
        "Start-Process -FilePath $env:QUORVEX_UPDATE_SETUP -ArgumentList "
        "'/VERYSILENT','/SUPPRESSMSGBOXES','/NORESTART','/SP-' -Wait\n"
        "if ($env:QUORVEX_UPDATE_RELAUNCH -eq '1') { Start-Process -FilePath $env:QUORVEX_UPDATE_APP }\n";
    launch.arguments = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
                        "-Command", script};
    launch.environment = {
        {"QUORVEX_UPDATE_PID", std::to_string(pid)},
        {"QUORVEX_UPDATE_SETUP", installer},
        {"QUORVEX_UPDATE_APP", program},
        {"QUORVEX_UPDATE_RELAUNCH", relaunch ? "1" : "0"},
    };
    return launch;
}

}  // namespace quorvex::update
