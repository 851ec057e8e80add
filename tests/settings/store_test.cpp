/*
 * Checks how settings are encoded, loaded, changed and written to disk. Loading yields a store
 * plus an optional warning, and never writes; a change edits the record, normalises it, and only
 * if the result differs saves the whole file and emits settings_changed. Most tests work on a
 * settings.json in their own temporary folder and compare the file with encode_settings of the
 * expected record. The last test forks a writer and kills it during saves to show that a reader
 * finds one complete version or the other.
 */
#include "settings/store.h"

#include "core/atomic_write.h"
#include "settings/settings_json.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace quorvex;
using namespace quorvex::settings;
using namespace quorvex::testing_support;
using testing::HasSubstr;

namespace quorvex::settings {
// Failures show the record as the file would hold it.
void PrintTo(const AppSettings& settings, std::ostream* out)
{
    *out << encode_settings(settings);
}
} // namespace quorvex::settings

namespace {

// The exact bytes of a default file: key order, two-space indent, a decimal point on whole floats
// and no newline at the end. A new setting or a changed default has to be entered here as well.
const char kDefaultFile[] = R"({
  "language": "zh-CN",
  "appearance": "system",
  "terminal_font": {
    "family": null,
    "size": 13.0,
    "line_height": 1.54
  },
  "external_cli": {
    "enabled": false
  },
  "update": {
    "automatic": true,
    "channel": "beta"
  },
  "file_size_format": "kilobytes"
})";

// The codes travel in action payloads; renumbering would break them.
static_assert(static_cast<int>(Language::En) == 2 && static_cast<int>(Appearance::Light) == 1);
static_assert(static_cast<int>(FileSizeFormat::Short) == 2 && static_cast<int>(UpdateChannel::Beta) == 1);
static_assert(enum_from_code<FileSizeFormat>(1) == FileSizeFormat::Kilobytes);
// Beta has code 1 and is the last channel, so code 2 must give an empty result rather than an
// enumerator that does not exist.
static_assert(!enum_from_code<UpdateChannel>(2).has_value());
// Names are matched with exact case, so a capitalised "Dark" is not accepted for "dark".
static_assert(enum_text(Language::ZhCn) == "zh-CN" && enum_from_text<Appearance>("Dark") == std::nullopt);

#if !defined(_WIN32)
// A file's inode and time stamp: whether a store rewrote it. POSIX only; the
// store decides alike on Windows, where only the replace differs (tests/platform).
struct FileIdentity {
    // Replacing a file by renaming a temporary over it gives the path another inode, so an
    // unchanged inode speaks against a replace.
    ino_t inode = 0;
    // Catches a rewrite in place, which would keep the inode.
    timespec mtime{};
};

FileIdentity identity_of(const std::filesystem::path& path)
{
    struct stat st {
    };
    // A failed stat is only recorded, because a fatal assertion cannot be used in a function that
    // returns a value. The zeroed struct is then returned.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, st.st_mtim};
}
#endif

// Counts settings_changed emissions.
struct ChangeCounter {
    explicit ChangeCounter(SettingsStore& store)
    {
        // The lambda holds the counter's address and the connection lasts as long as the store.
        // The counter must therefore stay where it is and must not be destroyed before the last
        // change is made.
        QObject::connect(&store, &SettingsStore::settings_changed,
                         [this](const AppSettings& settings) { ++count, last = settings; });
    }
    int count = 0;
    // The record carried by the latest signal, which lets a test check that listeners get the
    // normalised values.
    AppSettings last;
};

// Each field differs from its default, so a field lost while saving or loading shows up as a
// difference. Keep this true when a setting is added.
AppSettings sample_settings()
{
    AppSettings s;
    s.language = Language::En;
    s.appearance = Appearance::Dark;
    // The family mixes quotes, a backslash, a tab, a control character, multi-byte text and outer
    // spaces to exercise the escaping. Size and line height already lie in range and on the
    // rounding steps, so normalising leaves them alone.
    s.terminal_font = {std::string(" \"Mono\" \\ 等宽\t😀\x01 "), 20.0f, 1.25f};
    s.external_cli.enabled = true;
    s.update = {false, UpdateChannel::Stable};
    s.file_size_format = FileSizeFormat::Short;
    return s;
}

TEST(SettingsFile, DefaultFileIsTheFixedForm)
{
    TempDir dir;
    ASSERT_THAT(SettingsStore::save(dir / "settings.json", AppSettings{}), Succeeded());
    EXPECT_EQ(read_file(dir / "settings.json"), kDefaultFile);
    // The temporary used for the atomic replace must be gone after a successful save.
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

TEST(SettingsFile, SaveCreatesMissingFoldersAndRoundTrips)
{
    TempDir dir;
    // Neither folder exists yet, so the save has to create both levels.
    const auto path = dir.path() / "a" / "b" / "settings.json";
    const AppSettings settings = sample_settings();
    ASSERT_THAT(SettingsStore::save(path, settings), Succeeded());
    const std::string text = read_file(path);
    // Only quotes, backslashes and control characters are escaped: the tab in its short form,
    // U+0001 as a numbered escape. Chinese text and the emoji stay as UTF-8.
    EXPECT_THAT(text, HasSubstr(R"("family": " \"Mono\" \\ 等宽\t😀\u0001 ",)"));
    EXPECT_THAT(text, HasSubstr(R"("size": 20.0,)"));
    EXPECT_THAT(text, HasSubstr(R"("line_height": 1.25)"));
    SettingsFileRead read = read_settings_file(path);
    EXPECT_EQ(read.warning, std::nullopt);
    EXPECT_EQ(read.settings, settings);
}

// A section may be an array whose values follow the field order of the record, so reordering
// fields would change the meaning of such files. The two forms can be mixed: here the update
// section is an object inside the array.
TEST(SettingsFile, ArrayFormReadsFieldsInOrderWithTrailingDefaults)
{
    AppSettings want = sample_settings();
    want.terminal_font = {"Mono", 14.0f, 1.2f};
    EXPECT_THAT(decode_settings(R"(["en", "dark", ["Mono", 14, 1.2], [true], {"channel": "stable",
                                    "automatic": false}, "short"])"),
                HasValue(want));

    AppSettings only_language;
    only_language.language = Language::System;
    // One value sets the first field and the remaining ones keep their defaults. An empty array is
    // accepted in the same way and gives a section of defaults.
    EXPECT_THAT(decode_settings(R"(["system"])"), HasValue(only_language));
    EXPECT_THAT(decode_settings(R"({"terminal_font": []})"), HasValue(AppSettings{}));
}

TEST(SettingsLoad, MissingFileGivesDefaultsSilentlyAndNoFileUntilFirstChange)
{
    TempDir dir;
    const auto path = dir / "settings.json";
    SettingsStore::Loaded loaded = SettingsStore::load(path);
    EXPECT_EQ(loaded.warning, std::nullopt);
    EXPECT_EQ(loaded.store->settings(), AppSettings{});
    EXPECT_EQ(loaded.store->path(), path);
    // Loading alone must not create the file; it appears with the change below and then holds the
    // full record, not just the changed field.
    EXPECT_FALSE(std::filesystem::exists(path));

    ASSERT_THAT(loaded.store->change([](AppSettings& s) { s.file_size_format = FileSizeFormat::Bytes; }), Succeeded());
    AppSettings want;
    want.file_size_format = FileSizeFormat::Bytes;
    EXPECT_EQ(read_file(path), encode_settings(want));
}

TEST(SettingsLoad, UnreadableFileGivesDefaultsAndTheReason)
{
    TempDir dir;
    const auto path = dir / "settings.json";
    // A folder in place of the file fails to read for any user, whereas a file without read
    // permission could still be read by root.
    std::filesystem::create_directory(path);
    SettingsStore::Loaded loaded = SettingsStore::load(path);
#if defined(_WIN32)
    // The C runtime reports a folder opened for reading as access denied.
    EXPECT_EQ(loaded.warning, "无法读取设置，本次使用默认设置：" + errno_text(EACCES));
#else
    EXPECT_EQ(loaded.warning, "无法读取设置，本次使用默认设置：" + errno_text(EISDIR));
#endif
    EXPECT_EQ(loaded.store->settings(), AppSettings{});
}

TEST(SettingsLoad, UnknownKeysAreSkippedAndDroppedAtTheFirstChange)
{
    TempDir dir;
    const auto path = dir / "settings.json";
    // The outer "size" is an unknown key, since the font size lives in the terminal_font section,
    // so 13 must remain. Skipped values still have to be parsed, which the nested null and the
    // number with an exponent exercise.
    const std::string original = R"({
  "size": 20,
  "future": {"nested": [1, {"deep": null}], "n": -1.5e3},
  "terminal_font": {"ligatures": true, "family": "Iosevka"},
  "update": {"channel": "stable", "mirror": "x"},
  "language": "en"
}
)";
    write_file(path, original);
    SettingsStore::Loaded loaded = SettingsStore::load(path);
    EXPECT_EQ(loaded.warning, std::nullopt);
    AppSettings want;
    want.language = Language::En;
    want.terminal_font.family = "Iosevka";
    want.update.channel = UpdateChannel::Stable;
    EXPECT_EQ(loaded.store->settings(), want);
    // Loading leaves the unknown keys in the file. They disappear only with the change below,
    // because a save writes the encoded record and nothing else.
    EXPECT_EQ(read_file(path), original);

    ASSERT_THAT(loaded.store->change([](AppSettings& s) { s.external_cli.enabled = true; }), Succeeded());
    want.external_cli.enabled = true;
    EXPECT_EQ(read_file(path), encode_settings(want));
}

struct BadFileCase {
    const char* name;
    std::string bytes;
    const char* reason; // follows "无法读取设置，本次使用默认设置："
};

// Positions count from one, and a wrong type or value is reported where the value starts. Columns
// count characters: in columns_count_characters the faulty value is at column 44, where counting
// bytes would give 48. In the nesting case the object is level 1 and the arrays start at column 7,
// so the 128th bracket, at column 134, would open level 129.
const BadFileCase kBadFileCases[] = {
    {"empty", "", "unexpected end of input at line 1 column 1"},
    {"white_space_only", " \n\t ", "unexpected end of input at line 2 column 3"},
    {"byte_order_mark", "\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1 column 1"},
    {"trailing_text", "{} x", "trailing characters after the JSON value at line 1 column 4"},
    {"not_an_object", R"("zh-CN")", "invalid type: a string, expected an object for the settings at line 1 column 1"},
    {"language_case_differs", R"({"language": "ZH-cn"})",
     R"(unknown value "ZH-cn" for "language", expected one of "system", "zh-CN", "en" at line 1 column 14)"},
    {"channel_unknown", R"({"update": {"channel": "nightly"}})",
     R"(unknown value "nightly" for "update.channel", expected one of "stable", "beta" at line 1 column 24)"},
    {"enabled_as_number", "{\n  \"external_cli\": {\n    \"enabled\": 1\n  }\n}",
     R"(invalid type: a number, expected a boolean for "external_cli.enabled" at line 3 column 16)"},
    {"duplicate_key", "{\n  \"language\": \"en\",\n  \"language\": \"en\"\n}",
     R"(duplicate key "language" at line 3 column 3)"},
    {"duplicate_key_in_section", R"({"update": {"automatic": true, "automatic": true}})",
     R"(duplicate key "automatic" at line 1 column 32)"},
    {"section_null", R"({"terminal_font": null})",
     R"(invalid type: null, expected an object for "terminal_font" at line 1 column 19)"},
    {"size_as_string", R"({"terminal_font": {"size": "13"}})",
     R"(invalid type: a string, expected a number for "terminal_font.size" at line 1 column 28)"},
    {"null_language", R"({"language": null})",
     R"(invalid type: null, expected a string for "language" at line 1 column 14)"},
    {"family_as_number", R"({"terminal_font": {"family": 1}})",
     R"(invalid type: a number, expected a string or null for "terminal_font.family" at line 1 column 30)"},
    {"columns_count_characters", R"({"terminal_font": {"family": "终端", "size": "x"}})",
     R"(invalid type: a string, expected a number for "terminal_font.size" at line 1 column 44)"},
    {"trailing_comma", R"({"language": "en",})", "trailing comma at line 1 column 19"},
    {"unterminated_string", R"({"language": "en)", "unexpected end of input in a string at line 1 column 17"},
    {"control_character", "{\"terminal_font\": {\"family\": \"a\tb\"}}",
     "control character U+0009 in a string at line 1 column 32"},
    {"invalid_utf8", "{\"terminal_font\": {\"family\": \"\xFF\"}}", "invalid UTF-8 in a string at line 1 column 31"},
    {"leading_zero", R"({"terminal_font": {"size": 013}})", "expected ',' or '}' at line 1 column 29"},
    {"array_too_long", R"(["system", "dark", {}, {}, {}, "bytes", 1])",
     "too many values for the settings, expected at most 6 at line 1 column 41"},
    {"deep_unknown_value", "{\"x\": " + std::string(200, '[') + std::string(200, ']') + "}",
     "nesting deeper than 128 levels at line 1 column 134"},
};

// Empty on purpose: it only ties the test to its parameter type and gives the suite its name.
class SettingsBadFile : public testing::TestWithParam<BadFileCase>
{
};

TEST_P(SettingsBadFile, GivesDefaultsAndWarningAndLeavesTheFile)
{
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, GetParam().bytes);
#if !defined(_WIN32)
    // Taken after the file is written and before the load, so that a difference can only come from
    // the load.
    const FileIdentity before = identity_of(path);
#endif

    SettingsStore::Loaded loaded = SettingsStore::load(path);

    // Besides the fixed prefix, the warning is nothing but the parser's reason with its position.
    EXPECT_EQ(loaded.warning, std::string("无法读取设置，本次使用默认设置：") + GetParam().reason);
    EXPECT_EQ(loaded.store->settings(), AppSettings{});
    // A file that cannot be read keeps its bytes, so its contents can still be corrected by hand.
    EXPECT_EQ(read_file(path), GetParam().bytes);
#if !defined(_WIN32)
    const FileIdentity after = identity_of(path);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
#endif
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}

// Case names become part of the test names. GoogleTest accepts only letters, digits and
// underscores there and wants them unique, which new table entries must respect.
INSTANTIATE_TEST_SUITE_P(All, SettingsBadFile, testing::ValuesIn(kBadFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsLoad, FaultyFileIsReplacedWholeByTheFirstChange)
{
    TempDir dir;
    const auto path = dir / "settings.json";
    // One wrong value rejects the whole file. The valid "dark" is therefore not taken over, and
    // after the change the file holds the default appearance.
    write_file(path, R"({"language": "EN", "appearance": "dark"})");
    SettingsStore::Loaded loaded = SettingsStore::load(path);
    ASSERT_TRUE(loaded.warning.has_value());
    ASSERT_THAT(loaded.store->change([](AppSettings& s) { s.language = Language::En; }), Succeeded());
    AppSettings want;
    want.language = Language::En;
    EXPECT_EQ(read_file(path), encode_settings(want));
}

// The expected values are those after normalising; no family means that the default font is used.
struct ClampCase {
    const char* name;
    const char* font_json; // the terminal_font section
    float size;
    float line_height;
    std::optional<std::string> family;
};

const ClampCase kClampCases[] = {
    {"size_below_range", R"({"size": 7.6})", 8.0f, 1.54f, std::nullopt},
    {"size_above_range", R"({"size": 40})", 32.0f, 1.54f, std::nullopt},
    {"size_half_rounds_away_from_zero", R"({"size": 8.5})", 9.0f, 1.54f, std::nullopt},
    {"size_twelve_and_a_half", R"({"size": 12.5})", 13.0f, 1.54f, std::nullopt},
    {"size_with_exponent", R"({"size": 1.4e1})", 14.0f, 1.54f, std::nullopt},
    {"size_beyond_float_range", R"({"size": 1e39})", 13.0f, 1.54f, std::nullopt},
    {"size_below_float_range", R"({"size": -1e39})", 13.0f, 1.54f, std::nullopt},
    {"line_height_below_range", R"({"line_height": 0.5})", 13.0f, 1.0f, std::nullopt},
    {"line_height_above_range", R"({"line_height": 3})", 13.0f, 2.0f, std::nullopt},
    {"line_height_two_decimals", R"({"line_height": 1.234})", 13.0f, 1.23f, std::nullopt},
    {"line_height_half_rounds_up", R"({"line_height": 1.235})", 13.0f, 1.24f, std::nullopt},
    {"line_height_underflow", R"({"line_height": 1e-50})", 13.0f, 1.0f, std::nullopt},
    {"line_height_beyond_float_range", R"({"line_height": 1e39})", 13.0f, 1.54f, std::nullopt},
    {"family_spaces", R"({"family": "   "})", 13.0f, 1.54f, std::nullopt},
    {"family_empty", R"({"family": ""})", 13.0f, 1.54f, std::nullopt},
    {"family_unicode_space", R"({"family": "\u3000\u00a0\t"})", 13.0f, 1.54f, std::nullopt},
    {"family_null", R"({"family": null})", 13.0f, 1.54f, std::nullopt},
    {"family_padded_kept", R"({"family": " Fira Code "})", 13.0f, 1.54f, " Fira Code "},
    {"empty_section", R"({})", 13.0f, 1.54f, std::nullopt},
};

class SettingsClamp : public testing::TestWithParam<ClampCase>
{
};

TEST_P(SettingsClamp, LoadNormalisesTheFont)
{
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, std::string(R"({"terminal_font": )") + GetParam().font_json + "}");
    SettingsStore::Loaded loaded = SettingsStore::load(path);
    // Correcting a value out of range is silent; a warning is kept for files that cannot be read.
    ASSERT_EQ(loaded.warning, std::nullopt);
    AppSettings want;
    // The floats are compared exactly, so the rounded result must be the same float as the literal
    // in the table.
    want.terminal_font = {GetParam().family, GetParam().size, GetParam().line_height};
    EXPECT_EQ(loaded.store->settings(), want);
}

INSTANTIATE_TEST_SUITE_P(All, SettingsClamp, testing::ValuesIn(kClampCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsChange, NormalisesSavesAndNotifiesOnce)
{
    TempDir dir;
    const auto path = dir / "settings.json";
    // Built directly on a path with no file, so no load takes part and the record starts from the
    // defaults.
    SettingsStore store(AppSettings{}, path);
    ChangeCounter changes(store);

    // The callback edits four fields in one call and may leave them out of range, as normalising
    // runs after it: 40 becomes 32, 1.234 becomes 1.23 and the blank family becomes none.
    ASSERT_THAT(store.change([](AppSettings& s) {
        s.terminal_font.size = 40.0f;
        s.terminal_font.line_height = 1.234f;
        s.terminal_font.family = "  ";
        s.appearance = Appearance::Light;
    }),
                Succeeded());

    AppSettings want;
    want.terminal_font = {std::nullopt, 32.0f, 1.23f};
    want.appearance = Appearance::Light;
    EXPECT_EQ(store.settings(), want);
    // One call gives one signal, however many fields it touched.
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(changes.last, want);
    const std::string text = read_file(path);
    // Floats are written in their short form. Widened to double, 1.23f would show as
    // 1.2300000190734863.
    EXPECT_THAT(text, HasSubstr("\"size\": 32.0,\n    \"line_height\": 1.23\n"));
    // Reading the file back gives the same record as the one in memory, so normalised values are
    // stable over a restart.
    EXPECT_EQ(read_settings_file(path).settings, want);
}

#if !defined(_WIN32)
TEST(SettingsChange, SameValueTouchesNothing)
{
    TempDir dir;
    const auto path = dir / "settings.json";
    SettingsStore store(AppSettings{}, path);
    // Creates the file and makes Dark the held value, which the repeated change below then meets.
    ASSERT_THAT(store.change([](AppSettings& s) { s.appearance = Appearance::Dark; }), Succeeded());
    // An old time stamp, so that any rewrite would show however coarse the clock.
    const timespec old_times[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    const FileIdentity before = identity_of(path);
    ChangeCounter changes(store);

    ASSERT_THAT(store.change([](AppSettings& s) { s.appearance = Appearance::Dark; }), Succeeded());
    // A value that normalises to what is held is no change either.
    ASSERT_THAT(store.change([](AppSettings& s) { s.terminal_font.size = 13.2f; }), Succeeded());
    // A blank family normalises to none, which is already held, just as 13.2 rounds to the held
    // 13. The comparison must therefore come after normalising.
    ASSERT_THAT(store.change([](AppSettings& s) { s.terminal_font.family = " "; }), Succeeded());

    const FileIdentity after = identity_of(path);
    EXPECT_EQ(changes.count, 0);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mtime.tv_sec, 946684800);
    EXPECT_EQ(after.mtime.tv_nsec, 0);

    // The counterpart to the checks above: a real change does move the counter and the time stamp,
    // so both would have shown an unwanted save.
    ASSERT_THAT(store.change([](AppSettings& s) { s.appearance = Appearance::Light; }), Succeeded());
    EXPECT_EQ(changes.count, 1);
    EXPECT_NE(identity_of(path).mtime.tv_sec, 946684800);
}
#endif

TEST(SettingsChange, FailedSaveKeepsTheChangeAndTheNextChangeWritesEverything)
{
    TempDir dir;
    // A plain file where the folder should be makes creating the folder fail, without relying on
    // permissions.
    const auto blocker = dir / "data";
    write_file(blocker, "a file where the folder should be");
    const auto path = blocker / "settings.json";
    SettingsStore store(AppSettings{}, path);
    ChangeCounter changes(store);

    Result<void> saved = store.change([](AppSettings& s) { s.language = Language::En; });
    EXPECT_THAT(saved, FailsWith(ErrorKind::Io, "无法创建文件夹 " + blocker.string()));
    // The error may only be read from a failed result, so the test stops here if the save went
    // through.
    ASSERT_FALSE(saved);
    EXPECT_EQ(save_failed_text(saved.error()), "无法保存设置：无法创建文件夹 " + blocker.string());
    // The change stays in memory and is announced although the save failed. The returned error is
    // the only sign that the file is behind.
    EXPECT_EQ(store.settings().language, Language::En);
    EXPECT_EQ(changes.count, 1);

    // With the blocker gone the folder can be created. The next change touches another field, yet
    // the file must also contain the language from the failed save, because the whole record is
    // written.
    std::filesystem::remove(blocker);
    ASSERT_THAT(store.change([](AppSettings& s) { s.update.automatic = false; }), Succeeded());
    AppSettings want;
    want.language = Language::En;
    want.update.automatic = false;
    EXPECT_EQ(read_file(path), encode_settings(want));
    EXPECT_EQ(changes.count, 2);
}

TEST(SettingsChange, StoreWithoutPathKeepsChangesForTheRun)
{
    std::unique_ptr<SettingsStore> store = SettingsStore::without_path();
    ChangeCounter changes(*store);
    EXPECT_EQ(store->path(), std::nullopt);
    EXPECT_EQ(store->settings(), AppSettings{});
    // Without a path there is nothing to save, so the change counts as a success and is still
    // announced.
    ASSERT_THAT(store->change([](AppSettings& s) { s.language = Language::En; }), Succeeded());
    EXPECT_EQ(store->settings().language, Language::En);
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(no_settings_path_text(Error{ErrorKind::Io, "x"}), "无法保存设置，本次运行的改动不会被保存：x");
}

#if !defined(_WIN32)
// A writer killed mid-save is a fork on Linux; the Windows side of the
// atomic replace is checked in tests/platform.

// Reads one byte from `fd` within the deadline.
bool read_byte_before(int fd, std::chrono::steady_clock::time_point deadline)
{
    // The remaining time is worked out anew on each pass, so an interrupted wait does not extend
    // the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast to milliseconds drops fractions, and the clock may pass the deadline between
        // the two readings. A negative timeout would make poll wait without limit, so the value is
        // kept at 1 or more.
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 1)));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero means that the time ran out, a negative value that poll failed.
        if (ready <= 0)
            return false;
        char byte = 0;
        // If the writer has exited, poll reports the closed pipe and read returns 0, which counts
        // as failure rather than as a byte.
        return ::read(fd, &byte, 1) == 1;
    }
    return false;
}

TEST(SettingsSave, KilledWriterNeverLeavesATruncatedFile)
{
    TempDir dir;
    const auto path = dir / "settings.json";
    // The two records encode to different texts, so a mixture or a cut-off file would match
    // neither.
    const AppSettings first{};
    const AppSettings second = sample_settings();
    const std::string first_text = encode_settings(first);
    const std::string second_text = encode_settings(second);
    ASSERT_THAT(SettingsStore::save(path, first), Succeeded());

    // The number of awaited saves cycles from 1 to 6 with the round, so each count is used four
    // times and the kill falls at varying moments.
    for (int round = 0; round < 24; ++round) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe_fds[0]);
            // The child never leaves this loop normally: it runs until it is killed or a step
            // fails. The counter is unsigned, so wrapping around is well defined.
            for (unsigned n = 0;; ++n) {
                // Alternates the records, the first on even passes and the second on odd ones. The
                // child leaves through _exit so that it does not run the parent's exit handlers or
                // flush its copied output buffers. Codes 2 and 3 tell a failed save from a failed
                // write.
                if (!SettingsStore::save(path, n % 2 ? second : first))
                    ::_exit(2);
                const char done = 1;
                // The byte is sent only after a save has returned, so each byte read by the parent
                // stands for one complete save.
                if (::write(pipe_fds[1], &done, 1) != 1)
                    ::_exit(3);
            }
        }
        ::close(pipe_fds[1]);
        // Let the writer finish a few saves, then kill it in the middle of the next ones.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool saved = true;
        for (int k = 0; k <= round % 6 && saved; ++k)
            saved = read_byte_before(pipe_fds[0], deadline);
        ::kill(child, SIGKILL);
        int status = 0;
        // Waiting for the child ensures that it has ended before the file is read, and leaves no
        // zombie behind.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipe_fds[0]);
        // Checked only after the kill and the wait, so a failure here does not leave a writer
        // running.
        ASSERT_TRUE(saved) << "the writer made no progress";
        // A child that ended through _exit was not signalled, and the printed status then carries
        // its code.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

        const std::string text = read_file(path);
        // Either complete text is right, since the kill may fall before or after the replace.
        // Anything else would be a partly written file.
        ASSERT_TRUE(text == first_text || text == second_text)
            << "round " << round << ": " << text.size() << " bytes:\n"
            << text;
    }
    // A temporary left by a killed writer does not stop the next save.
    ASSERT_THAT(SettingsStore::save(path, second), Succeeded());
    EXPECT_EQ(read_file(path), second_text);
    // A leftover from a killed round has been used up or replaced by this save, so none remains
    // beside the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json.tmp"));
}
#endif

} // namespace
