/*
 * Loads the settings file into a store, and writes the record back whenever a commit really
 * changes it. Reading never fails outright: an unreadable or malformed file yields the defaults
 * and a warning text. Records pass through normalize() on loading, on commit and before encoding,
 * so comparisons and the file see the same form.
 */
#include "settings/store.h"

#include "core/atomic_write.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "platform/file_calls.h"
#include "settings/settings_json.h"

#include <QThread>

#include <cassert>
#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace quorvex::settings {

namespace {

// The whole file; nullopt when it does not exist.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path)
{
    UniqueFd fd(platform::open_file_for_reading(path));
    if (!fd) {
        // A missing file is a normal state and not an error; errno must be read before another
        // call can overwrite it.
        if (errno == ENOENT)
            return std::optional<std::string>();
        return fail(ErrorKind::Io, errno_text(errno), "open " + path.string());
    }
    std::string bytes;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is simply repeated.
            if (errno == EINTR)
                continue;
            return fail(ErrorKind::Io, errno_text(errno), "read " + path.string());
        }
        // End of file. An empty file gives an empty string, not nullopt, so it goes on to the
        // decoder and ends as a warning.
        if (n == 0)
            return std::optional<std::string>(std::move(bytes));
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string with_prefix(std::string_view prefix, const Error& error)
{
    return std::string(prefix) + error.message;
}

} // namespace

std::string save_failed_text(const Error& error)
{
    return with_prefix(ModelText::tr(kSaveFailedPrefix), error);
}

std::string no_settings_path_text(const Error& error)
{
    return with_prefix(ModelText::tr(kNoSettingsPathPrefix), error);
}

SettingsFileRead read_settings_file(const std::filesystem::path& path)
{
    auto bytes = read_whole_file(path);
    if (!bytes)
        return {AppSettings{}, with_prefix(ModelText::tr(kReadFailedPrefix), bytes.error())};
    // No file yet: the first change creates it.
    if (!*bytes)
        return {AppSettings{}, std::nullopt};
    auto decoded = decode_settings(**bytes);
    if (!decoded)
        return {AppSettings{}, with_prefix(ModelText::tr(kReadFailedPrefix), decoded.error())};
    return {normalize(std::move(*decoded)), std::nullopt};
}

SettingsStore::Loaded SettingsStore::load(const std::filesystem::path& path)
{
    SettingsFileRead read = read_settings_file(path);
    return {std::make_unique<SettingsStore>(std::move(read.settings), path), std::move(read.warning)};
}

std::unique_ptr<SettingsStore> SettingsStore::without_path()
{
    return std::make_unique<SettingsStore>();
}

Result<void> SettingsStore::save(const std::filesystem::path& path, const AppSettings& settings)
{
    const std::filesystem::path directory = path.parent_path();
    // A bare file name has no parent path, and then there is no directory to create.
    if (!directory.empty()) {
        const std::error_code ec = create_private_directory(directory);
        if (ec)
            return fail(ErrorKind::Io, ModelText::tr("无法创建文件夹 ") + directory.string(), ec.message());
    }
    std::filesystem::path temp_name = path.filename();
    // Replaces the extension: settings.json becomes settings.json.tmp.
    temp_name.replace_extension("json.tmp");
    // Only the user reads the settings, like everything in the data directory.
    return write_file_atomically(path, encode_settings(normalize(settings)),
                                 {.mode = 0600, .temp_name = temp_name.string()});
}

SettingsStore::SettingsStore(AppSettings settings, std::optional<std::filesystem::path> path, QObject* parent)
    : QObject(parent), m_settings(normalize(std::move(settings))), m_path(std::move(path))
{
}

Result<void> SettingsStore::commit(AppSettings next)
{
    assert(QThread::currentThread() == thread() && "the settings store is used on its own thread only");
    // Normalised before the comparison, so an edit that only differs until it is rounded counts as
    // no change: no save, no signal.
    next = normalize(std::move(next));
    if (next == m_settings)
        return {};
    // The new value takes effect before the save and is announced even when the save fails; the
    // caller learns of the failure from the result. Without a path nothing is written and the
    // result is success.
    m_settings = std::move(next);
    Result<void> saved;
    if (m_path)
        saved = save(*m_path, m_settings);
    Q_EMIT settings_changed(m_settings);
    return saved;
}

} // namespace quorvex::settings
