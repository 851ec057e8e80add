/*
 * Checks the pure rules that turn settings and update data into what the settings panel shows:
 * button choice, text tones, skill rows, drop-down options, font lists and preview lines. The
 * larger rules run from tables, where a row holds the input and the expected result and a loop
 * names the failing row through SCOPED_TRACE. Nothing is shared between tests except two small
 * builders for update statuses. Labels are compared as exact text, so rewording one in the panel
 * means changing it here too. The font test also depends on the fonts installed on the machine.
 */
#include "settings/font_list.h"
#include "settings/panel_rules.h"

#include <gtest/gtest.h>

#include <QFontDatabase>

using namespace quorvex;
using namespace quorvex::settings;
using Kind = update::UpdateState::Kind;

namespace {

// The stage is written after the whole state has been assigned, because assigning the state
// afterwards would overwrite it. In the table it is only varied for Failed, where it decides
// between a retry and a new check.
update::UpdateStatus status_of(Kind kind, update::UpdateStage stage = update::UpdateStage::Check)
{
    update::UpdateStatus status;
    status.state = update::UpdateState::of(kind);
    status.state.stage = stage;
    return status;
}

update::AvailableUpdate available()
{
    update::AvailableUpdate update;
    // The parse result is dereferenced unchecked, so the literal must stay a valid semantic
    // version.
    update.version = *update::SemVer::parse("0.2.0");
    return update;
}

// One row of the button table. The texts are UTF-8 literals, converted with fromUtf8 when
// compared.
struct ActionCase {
    const char* name;
    update::UpdateStatus status;
    AboutAction::Kind kind;
    const char* id;
    const char* label;
    bool primary;
    bool enabled;
    bool busy;
};

TEST(AboutAction, FirstMatchingRuleGivesTheButton)
{
    using A = AboutAction::Kind;
    // Takes the status by value and returns the edited copy, so that a row can be written as a
    // single expression and no edit leaks into another row.
    auto with = [](update::UpdateStatus status, auto edit) {
        edit(status);
        return status;
    };
    auto add_available = [](update::UpdateStatus& s) { s.available = available(); };
    auto add_manual = [](update::UpdateStatus& s) { s.manual = update::ManualUpdate{*update::SemVer::parse("1.0.0"), {}}; };
    // A blocker on top of an available update turns the button into the download page link, even
    // while a check is running. Without the blocker, a running step gives the disabled check
    // button instead, as the downloading row shows.
    auto add_available_blocked = [](update::UpdateStatus& s) {
        s.available = available();
        s.blocker = update::Blocker{update::UpdateBlocker::NotWritable, "/opt/quorvex"};
    };
    // The order of the rules shows where a row meets several conditions. A failed download with a
    // known update offers the download again, while a failed check with the same update falls
    // through to a new check. Available without its update record also falls back to the check
    // button, as there is nothing to download.
    const std::vector<ActionCase> cases = {
        {"ready", with(status_of(Kind::Ready), add_available), A::ShowUpdate, "show-update", "重启并安装…", true, true,
         false},
        {"manual beats everything but ready", with(status_of(Kind::Checking), add_manual), A::OpenDownloadPage,
         "open-download-page", "前往下载页", true, true, false},
        {"blocked update while checking", with(status_of(Kind::Checking), add_available_blocked),
         A::OpenDownloadPage, "open-download-page", "前往下载页", true, true, false},
        {"available", with(status_of(Kind::Available), add_available), A::DownloadUpdate, "download-update",
         "下载更新", true, true, false},
        {"failed download", with(status_of(Kind::Failed, update::UpdateStage::Download), add_available),
         A::DownloadUpdate, "download-update", "重试下载", true, true, false},
        {"failed install", with(status_of(Kind::Failed, update::UpdateStage::Install), add_available),
         A::DownloadUpdate, "download-update", "重试下载", true, true, false},
        {"failed check", with(status_of(Kind::Failed, update::UpdateStage::Check), add_available),
         A::CheckForUpdates, "check-for-updates", "检查更新", false, true, false},
        {"disabled", status_of(Kind::Disabled), A::None, "", "", false, true, false},
        {"not checked", status_of(Kind::NotChecked), A::CheckForUpdates, "check-for-updates", "检查更新", false, true,
         false},
        {"up to date", status_of(Kind::UpToDate), A::CheckForUpdates, "check-for-updates", "检查更新", false, true,
         false},
        {"checking", status_of(Kind::Checking), A::CheckForUpdates, "check-for-updates", "检查更新", false, false,
         true},
        {"downloading", with(status_of(Kind::Downloading), add_available), A::CheckForUpdates, "check-for-updates",
         "检查更新", false, false, false},
        {"verifying", with(status_of(Kind::Verifying), add_available), A::CheckForUpdates, "check-for-updates",
         "检查更新", false, false, false},
        {"installing", with(status_of(Kind::Installing), add_available), A::CheckForUpdates, "check-for-updates",
         "检查更新", false, false, false},
        {"available without the update record", status_of(Kind::Available), A::CheckForUpdates,
         "check-for-updates", "检查更新", false, true, false},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const AboutAction action = about_action(c.status);
        EXPECT_EQ(action.kind, c.kind);
        EXPECT_EQ(action.id, QString::fromUtf8(c.id));
        EXPECT_EQ(action.label, QString::fromUtf8(c.label));
        EXPECT_EQ(action.primary, c.primary);
        EXPECT_EQ(action.enabled, c.enabled);
        EXPECT_EQ(action.busy, c.busy);
        // The icon has no column of its own because it follows from the kind. It is expected on
        // disabled and busy check buttons too, and on no other kind.
        EXPECT_EQ(action.refresh_icon, c.kind == A::CheckForUpdates);
    }
}

TEST(AboutAction, ToneAndBuildTexts)
{
    EXPECT_EQ(status_tone(update::StatusTone::Plain), TextTone::Muted);
    EXPECT_EQ(status_tone(update::StatusTone::Found), TextTone::Warning);
    EXPECT_EQ(status_tone(update::StatusTone::Error), TextTone::Danger);
    EXPECT_EQ(version_text("0.1.0-beta.4"), "v0.1.0-beta.4");
    // Build metadata after the plus sign is dropped and the pre-release part stays, so both inputs
    // give the same text.
    EXPECT_EQ(version_text("0.1.0-beta.4+git20261227.093000.5da4812"), "v0.1.0-beta.4");
    // The 40-character commit hash is cut to its first seven characters, and the platform goes
    // into full-width brackets.
    EXPECT_EQ(build_text("0123456789abcdef0123456789abcdef01234567", "2026-12-16", "Linux · x64"),
              "0123456 · 2026-12-16（Linux · x64）");
    // Only the prefix is compared, since the rest depends on the machine that runs the test.
    EXPECT_TRUE(platform_label().startsWith("Linux · "));
}

// An empty report means that no status has arrived yet, which is different from a report with no
// entry for the agent. With has_paths false the rule gets no skill file at all.
struct SkillCase {
    const char* name;
    std::optional<cli::integration::IntegrationReport> report;
    bool has_paths;
    cli::integration::SkillAgent agent;
    SkillRow expected;
};

TEST(SkillRows, FollowTheReport)
{
    using cli::integration::SkillAgent;
    using cli::integration::SkillStatus;
    const std::filesystem::path file = "/home/u/.codex/skills/quorvex/SKILL.md";
    cli::integration::IntegrationReport report;
    // Claude is listed twice so that the four entries still leave OpenCode out. The lookup goes by
    // agent, and an agent that is not found reads as not installed.
    report.skills = {{{SkillAgent::General, SkillStatus::Current},
                      {SkillAgent::Codex, SkillStatus::Missing},
                      {SkillAgent::Claude, SkillStatus::Differs},
                      {SkillAgent::Claude, SkillStatus::Differs}}}; // no entry for OpenCode
    cli::integration::IntegrationReport odd = report;
    // A code outside the known statuses must give the same neutral text as a missing report, not a
    // button that acts on a wrong guess.
    odd.skills[0].second = static_cast<SkillStatus>(7);
    const QString path = QString::fromStdString(file.string());
    const std::vector<SkillCase> cases = {
        {"no paths", report, false, SkillAgent::General, {"此系统暂不支持安装"}},
        {"no status yet", std::nullopt, true, SkillAgent::General, {"正在检查…"}},
        {"installed", report, true, SkillAgent::General,
         {"已安装于 " + path, TextTone::Success, SkillRow::Button::Remove, true}},
        {"not installed", report, true, SkillAgent::Codex,
         {"未安装（" + path + "）", TextTone::Muted, SkillRow::Button::Install}},
        {"older version", report, true, SkillAgent::Claude,
         {"已安装旧版本（" + path + "）", TextTone::Warning, SkillRow::Button::Update}},
        {"no entry", report, true, SkillAgent::OpenCode,
         {"未安装（" + path + "）", TextTone::Muted, SkillRow::Button::Install}},
        {"unknown state", odd, true, SkillAgent::General, {"正在检查…"}},
    };
    for (const SkillCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case passes a full report but no file, which shows that a missing path wins
        // over whatever the report says.
        const auto skill_file = c.has_paths ? std::optional(file) : std::nullopt;
        // Whole rows are compared, so members left out of an expected row must hold their
        // defaults. For the checking rows this also pins that no button is offered.
        EXPECT_EQ(skill_row(c.report, skill_file, c.agent), c.expected);
    }
}

TEST(ChoiceRules, OptionsAndValues)
{
    // The option holding the default is marked: zh-CN, system and beta.
    EXPECT_EQ(language_options(), (std::vector<ChoiceOption>{
                                      {"system", "跟随系统"}, {"zh-CN", "简体中文（默认）"}, {"en", "English"}}));
    EXPECT_EQ(appearance_options(),
              (std::vector<ChoiceOption>{{"dark", "深色"}, {"light", "浅色"}, {"system", "跟随系统（默认）"}}));
    EXPECT_EQ(channel_options(), (std::vector<ChoiceOption>{{"stable", "稳定版"}, {"beta", "Beta（默认）"}}));
    EXPECT_EQ(parse_choice<Language>("en"), Language::En);
    EXPECT_EQ(parse_choice<Language>("EN"), std::nullopt); // exact
    EXPECT_EQ(parse_choice<Appearance>("system"), Appearance::System);
    EXPECT_EQ(parse_choice<UpdateChannel>("Beta"), std::nullopt);
    // An unknown channel code is written as stable, although beta is the default choice.
    EXPECT_EQ(choice_value(static_cast<UpdateChannel>(5)), "stable");

    const auto& sizes = size_options();
    // Whole sizes from 8 to 32 inclusive make 25 entries, so index 5 is 8 + 5 = 13, the default.
    // The assertion stops the test before the indexing below could run past a shorter list.
    ASSERT_EQ(sizes.size(), 25u);
    EXPECT_EQ(sizes.front(), (ChoiceOption{"8", "8"}));
    EXPECT_EQ(sizes[5], (ChoiceOption{"13", "13（默认）"}));
    EXPECT_EQ(sizes.back(), (ChoiceOption{"32", "32"}));
    EXPECT_EQ(size_value(13.0f), "13");
    EXPECT_EQ(parse_size("14"), 14.0f);
    EXPECT_EQ(parse_size("big"), std::nullopt);
    // Widening 1.54f to double gives about 1.53999996, which is not equal to 1.54. The exact
    // comparison therefore passes only if the value is rounded to decimals on the way.
    EXPECT_EQ(line_height_value(1.54f), 1.54);
    EXPECT_EQ(line_height_value(2.0f), 2.0);
    EXPECT_EQ(short_decimal(1.55), "1.55");
}

// The arguments are the installed families, the default family and the current one. Whatever the
// list holds, the default and the current value must both be among the options, each once.
TEST(FamilyRules, DefaultFirstOrInPlaceAndTheCurrentValueListed)
{
    const QString mono = "DejaVu Sans Mono";
    // Before the list arrives: only the default.
    EXPECT_EQ(family_options({}, mono, mono), (std::vector<ChoiceOption>{{mono, mono + "（默认）"}}));
    // The default in the list keeps its place.
    EXPECT_EQ(family_options({"Monospace", mono}, mono, mono),
              (std::vector<ChoiceOption>{{"Monospace", "Monospace"}, {mono, mono + "（默认）"}}));
    // Not in the list: first.
    EXPECT_EQ(family_options({"Monospace"}, mono, "Monospace"),
              (std::vector<ChoiceOption>{{mono, mono + "（默认）"}, {"Monospace", "Monospace"}}));
    // A hand-set family that is not monospaced is offered too, so the drop-down can show it.
    EXPECT_EQ(family_options({"Monospace"}, mono, "DejaVu Sans"),
              (std::vector<ChoiceOption>{
                  {mono, mono + "（默认）"}, {"Monospace", "Monospace"}, {"DejaVu Sans", "DejaVu Sans"}}));
    // Choosing the default stores no family, so the setting keeps following the default instead of
    // pinning today's name.
    EXPECT_EQ(family_setting(mono, mono), std::nullopt);
    EXPECT_EQ(family_setting("Monospace", mono), std::string("Monospace"));
}

TEST(FontList, KeepsMonospaceFamiliesInOrder)
{
    const QStringList installed = QFontDatabase::families();
    // A precondition on the machine: without this font the filter would have nothing to keep, and
    // the failures below would mislead.
    ASSERT_TRUE(installed.contains("DejaVu Sans Mono"));
    // The proportional family and the name with a leading dot are dropped. The repeated name comes
    // back twice, so the filter keeps order and does not remove duplicates.
    const QStringList kept = monospace_families_of({"DejaVu Sans", ".Hidden", "DejaVu Sans Mono", "DejaVu Sans Mono"});
    EXPECT_EQ(kept, (QStringList{"DejaVu Sans Mono", "DejaVu Sans Mono"}));
    EXPECT_TRUE(monospace_font_names().contains("DejaVu Sans Mono"));
    EXPECT_FALSE(monospace_font_names().contains("DejaVu Sans"));
    // Equal addresses show that both calls return a reference to one stored list.
    EXPECT_EQ(&monospace_font_names(), &monospace_font_names()); // computed once
}

TEST(PreviewLines, AreTheSevenSamples)
{
    const QStringList& lines = preview_lines();
    // Must be an assertion, as the lines below index up to 6. Sizes are counted in UTF-16 units,
    // as QString does.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[2].size(), 27);
    EXPECT_EQ(lines[3].size(), 24);
    EXPECT_EQ(lines[4], "中文预览：你好，世界！");
    // The host name between the two checked parts is left open.
    EXPECT_TRUE(lines[6].startsWith("root@"));
    EXPECT_TRUE(lines[6].endsWith(":~$ tail -f /var/log/syslog"));
}

} // namespace
