#pragma once

// SettingsStore holds the user's preferences for the whole run. settings.json
// is read once at start-up; afterwards the record changes only through
// change(), which normalises it, writes the whole file again and tells the
// observers. A store without a path (its folder could not be prepared) keeps
// changes for the run only. Main thread only; no locking, no background work.

#include "core/result.h"
#include "core/text.h"
#include "settings/app_settings.h"

#include <QObject>

#include <concepts>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvex::settings {

// Notification texts; each is followed by the error's message.
inline constexpr std::string_view kReadFailedPrefix = QT_TRANSLATE_NOOP("ModelText", "无法读取设置，本次使用默认设置：");
inline constexpr std::string_view kSaveFailedPrefix = QT_TRANSLATE_NOOP("ModelText", "无法保存设置：");
inline constexpr std::string_view kNoSettingsPathPrefix = QT_TRANSLATE_NOOP("ModelText", "无法保存设置，本次运行的改动不会被保存：");

// "无法保存设置：" + message: what a handler shows when change() fails.
std::string save_failed_text(const Error& error);
// "无法保存设置，本次运行的改动不会被保存：" + message: the start-up notification
// when the settings path cannot be prepared.
std::string no_settings_path_text(const Error& error);

struct SettingsFileRead {
    AppSettings settings;               // normalised; the defaults on any problem
    std::optional<std::string> warning; // for the user; absent when the file was fine or missing
};

// Reads and normalises settings.json. Never fails and never writes: a missing
// file gives the defaults silently; an unreadable or faulty one gives the
// defaults and kReadFailedPrefix + the reason (with line and column for
// faults in the text), and stays on disk as it is.
SettingsFileRead read_settings_file(const std::filesystem::path& path);

class SettingsStore : public QObject
{
    Q_OBJECT

public:
    struct Loaded {
        std::unique_ptr<SettingsStore> store; // holds the path
        std::optional<std::string> warning;   // shown by the caller as an error notification
    };

    // The start-up read (read_settings_file), as a store that saves to `path`.
    static Loaded load(const std::filesystem::path& path);

    // Default settings, no file: for a run whose settings path failed.
    static std::unique_ptr<SettingsStore> without_path();

    // Writes the whole record: the parent folder is created with its
    // ancestors, then the file is replaced atomically through the sibling
    // "<name>.json.tmp" (flushed, renamed, directory flushed), so a crash
    // leaves either the old or the new file. The record is written as
    // normalize() leaves it.
    [[nodiscard]] static Result<void> save(const std::filesystem::path& path, const AppSettings& settings);

    // `settings` is normalised first.
    explicit SettingsStore(AppSettings settings = {}, std::optional<std::filesystem::path> path = std::nullopt,
                           QObject* parent = nullptr);

    const AppSettings& settings() const { return m_settings; }
    const std::optional<std::filesystem::path>& path() const { return m_path; }

    // The one way to change a setting:
    //   auto saved = store.change([](AppSettings& s) { s.appearance = Appearance::Dark; });
    //   if (!saved) notify(save_failed_text(saved.error()));
    // The edit runs on a copy, which is normalised. An unchanged record stops
    // here: no write, no signal. Otherwise the copy becomes current, the file
    // is saved (when there is a path) and settings_changed is emitted. A failed
    // save is returned; the new values stay in effect and the next change
    // writes the whole file again.
    template <std::invocable<AppSettings&> Edit> [[nodiscard]] Result<void> change(Edit&& edit)
    {
        AppSettings next = m_settings;
        std::forward<Edit>(edit)(next);
        return commit(std::move(next));
    }

Q_SIGNALS:
    void settings_changed(const quorvex::settings::AppSettings& settings);

private:
    Result<void> commit(AppSettings next);

    AppSettings m_settings;
    const std::optional<std::filesystem::path> m_path;
};

} // namespace quorvex::settings
