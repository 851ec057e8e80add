/*
 * Turns settings, update status and skill reports into the values, labels and flags that the
 * settings pages show. The option builders pair a stored text with a label and mark the default,
 * while the small converters go between those texts and the record's types. The action and row
 * functions test their conditions in sequence and return at the first match, so the order of the
 * tests is itself the rule. Nothing is cached: translated labels are looked up on each call.
 */
#include "settings/panel_rules.h"

#include "core/text.h"
#include "ui/text.h"

#include <QSysInfo>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

namespace quorvex::settings {

namespace {

QString text_of(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

template <typename E> QString enum_value(E value)
{
    return text_of(enum_text(value));
}

// The shortest decimal text that reads back as the same value.
template <typename Number> std::string shortest_text(Number value)
{
    // The error code goes unchecked because 32 characters suffice: even -2.2250738585072014e-308
    // takes only 24.
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

QString path_text(const std::filesystem::path& path)
{
    // The path's bytes are read as UTF-8.
    return QString::fromStdString(path.string());
}

// The option that holds the record's default is labelled with the marker.
template <typename E> ChoiceOption choice(E value, E default_value, const char* label)
{
    QString text = Quorvex::tr(label);
    if (value == default_value)
        text += Quorvex::tr(kDefaultMarker);
    return {enum_value(value), text};
}

} // namespace

std::vector<ChoiceOption> language_options()
{
    // Taken from a fresh record, so changing the default in AppSettings moves the marker with it.
    const Language preset = AppSettings{}.language;
    return {
        choice(Language::System, preset, QT_TRANSLATE_NOOP("Quorvex", "跟随系统")),
        choice(Language::ZhCn, preset, QT_TRANSLATE_NOOP("Quorvex", "简体中文")),
        choice(Language::En, preset, "English"),
    };
}

std::vector<ChoiceOption> appearance_options()
{
    const Appearance preset = AppSettings{}.appearance;
    return {
        choice(Appearance::Dark, preset, QT_TRANSLATE_NOOP("Quorvex", "深色")),
        choice(Appearance::Light, preset, QT_TRANSLATE_NOOP("Quorvex", "浅色")),
        choice(Appearance::System, preset, QT_TRANSLATE_NOOP("Quorvex", "跟随系统")),
    };
}

std::vector<ChoiceOption> channel_options()
{
    const UpdateChannel preset = AppSettings{}.update.channel;
    return {
        choice(UpdateChannel::Stable, preset, QT_TRANSLATE_NOOP("Quorvex", "稳定版")),
        choice(UpdateChannel::Beta, preset, "Beta"),
    };
}

QString choice_value(Language language)
{
    return enum_value(language);
}

QString choice_value(Appearance appearance)
{
    return enum_value(appearance);
}

QString choice_value(UpdateChannel channel)
{
    // A channel other than Beta becomes Stable, so the result matches one of the values in
    // channel_options().
    return enum_value(channel == UpdateChannel::Beta ? UpdateChannel::Beta : UpdateChannel::Stable);
}

std::vector<ChoiceOption> family_options(const QStringList& monospace, const QString& default_family,
                                         const QString& current)
{
    std::vector<ChoiceOption> options;
    const QString marker = Quorvex::tr(kDefaultMarker);
    if (!monospace.contains(default_family))
        options.push_back({default_family, default_family + marker});
    for (const QString& name : monospace)
        options.push_back({name, name == default_family ? name + marker : name});
    // Searches the options built so far, not the list passed in, so a default family added above
    // counts as listed. An empty name adds no option.
    const bool listed =
        std::any_of(options.begin(), options.end(), [&](const ChoiceOption& o) { return o.value == current; });
    if (!listed && !current.isEmpty())
        options.push_back({current, current});
    return options;
}

std::optional<std::string> family_setting(const QString& value, const QString& default_family)
{
    // Storing the default as absent keeps its name out of the record, which then follows whatever
    // default family is in effect.
    if (value == default_family)
        return std::nullopt;
    return value.toStdString();
}

std::vector<ChoiceOption> size_options()
{
    // Formed on each call: the default's marker follows the language.
    std::vector<ChoiceOption> options;
    // Both limits are whole numbers, so the casts lose nothing and the loop yields 25 options, 8
    // and 32 included.
    for (int size = static_cast<int>(kMinFontSize); size <= static_cast<int>(kMaxFontSize); ++size) {
        const QString value = QString::number(size);
        options.push_back({value, size == static_cast<int>(kDefaultFontSize) ? value + Quorvex::tr(kDefaultMarker)
                                                                              : value});
    }
    return options;
}

QString size_value(float size)
{
    // Whole sizes come out without a fraction, which makes them equal to the values in
    // size_options(): 13.0f gives "13". A size of 12.5f gives "12.5", which matches no option.
    return QString::fromStdString(shortest_text(size));
}

std::optional<float> parse_size(const QString& value)
{
    bool ok = false;
    // Only the syntax is checked: "200" yields 200, and keeping the size within 8 to 32 is left to
    // normalize().
    const float size = value.toFloat(&ok);
    if (!ok)
        return std::nullopt;
    return size;
}

double line_height_value(float line_height)
{
    // Widening 1.54f directly would give about 1.53999996. Going through its shortest text,
    // "1.54", gives the double nearest to 1.54 instead.
    const std::string text = shortest_text(line_height);
    double value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    return read.ec == std::errc() ? value : 0.0;
}

QString short_decimal(double value)
{
    return QString::fromStdString(shortest_text(value));
}

QStringList preview_lines()
{
    return {
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
        QStringLiteral("abcdefghijklmnopqrstuvwxyz"),
        QStringLiteral("0123456789  0O 1lI| ,.;:'\"`"),
        QStringLiteral("~!@#$%^&*()-_=+[]{}<>/\\?"),
        Quorvex::tr("中文预览：你好，世界！"),
        QStringLiteral("┌──┬──┐ ░▒▓█ ←↑→↓ ✓"),
        QStringLiteral("root@web-01:~$ tail -f /var/log/syslog"),
    };
}

TextTone status_tone(update::StatusTone tone)
{
    switch (tone) {
    case update::StatusTone::Plain:
        return TextTone::Muted;
    case update::StatusTone::Found:
        return TextTone::Warning;
    case update::StatusTone::Error:
        return TextTone::Danger;
    }
    // Reached only by a value outside the enumerators. With no default label above, a compiler can
    // warn when a new tone is not handled.
    return TextTone::Muted;
}

AboutAction about_action(const update::UpdateStatus& status)
{
    using Kind = update::UpdateState::Kind;
    const Kind state = status.state.kind;
    // Tested first, so an update that is ready to install wins over the manual and blocker rules
    // below.
    if (state == Kind::Ready)
        return {AboutAction::Kind::ShowUpdate, QStringLiteral("show-update"), Quorvex::tr("重启并安装…"), true};
    const AboutAction download_page{AboutAction::Kind::OpenDownloadPage, QStringLiteral("open-download-page"),
                                    Quorvex::tr("前往下载页"), true};
    if (status.manual)
        return download_page;
    if (status.available && status.blocker)
        return download_page;
    // A failure in another stage does not count as a failed download and falls through to the
    // check button. With an available update, a failure in Download or Install offers the download
    // again under the retry label.
    const bool failed_after_check = state == Kind::Failed && (status.state.stage == update::UpdateStage::Download ||
                                                              status.state.stage == update::UpdateStage::Install);
    if (status.available && (state == Kind::Available || failed_after_check))
        return {AboutAction::Kind::DownloadUpdate, QStringLiteral("download-update"),
                state == Kind::Failed ? Quorvex::tr("重试下载") : Quorvex::tr("下载更新"), true};
    // The empty action has Kind::None, meaning no button. Since this test follows the manual and
    // blocker rules, a disabled updater can still offer the download page.
    if (state == Kind::Disabled)
        return {};
    AboutAction check{AboutAction::Kind::CheckForUpdates, QStringLiteral("check-for-updates"),
                      Quorvex::tr("检查更新"), false};
    // The button stays visible but disabled while the updater works. An available update that is
    // already downloading also ends here, because the download rule accepts only Available or
    // Failed. Just the Checking state shows the busy indicator.
    check.enabled = !(state == Kind::Checking || state == Kind::Downloading || state == Kind::Verifying ||
                      state == Kind::Installing);
    check.busy = state == Kind::Checking;
    check.refresh_icon = true;
    return check;
}

// Without a "+", find() returns npos and substr() keeps the whole version.
QString version_text(std::string_view package_version)
{
    // A build between releases names its commit after a "+": the tooltip
    // (build_text) shows the commit, and the row keeps its width.
    return QStringLiteral("v") + text_of(package_version.substr(0, package_version.find('+')));
}

QString build_text(std::string_view commit, std::string_view date, const QString& platform)
{
    // A commit shorter than seven characters is used whole, and an empty one leaves the part
    // before the dot empty.
    return text_of(commit.substr(0, 7)) + QStringLiteral(" · ") + text_of(date) + Quorvex::tr("（%1）").arg(platform);
}

QString platform_label()
{
    // This is the architecture Qt was built for, not one detected at run time. Names other than
    // x86_64 pass through unchanged.
    const QString cpu = QSysInfo::buildCpuArchitecture();
    const QString arch = cpu == QStringLiteral("x86_64") ? QStringLiteral("x64") : cpu;
    return QStringLiteral("Linux · ") + arch;
}

std::vector<SkillAgentInfo> skill_agents()
{
    using cli::integration::SkillAgent;
    return {
        {SkillAgent::General, QStringLiteral("agents"), Quorvex::tr("通用 Agent")},
        {SkillAgent::Codex, QStringLiteral("codex"), QStringLiteral("Codex")},
        {SkillAgent::Claude, QStringLiteral("claude"), QStringLiteral("Claude Code")},
        {SkillAgent::OpenCode, QStringLiteral("opencode"), QStringLiteral("OpenCode")},
    };
}

SkillRow skill_row(const std::optional<cli::integration::IntegrationReport>& report,
                   const std::optional<std::filesystem::path>& skill_file, cli::integration::SkillAgent agent)
{
    using cli::integration::SkillStatus;
    // Tested before the report, so a missing path gives this text even while no report has
    // arrived. It also guarantees that the path can be dereferenced further down.
    if (!skill_file)
        return {Quorvex::tr("此系统暂不支持安装")};
    // Serves two cases: no report yet, and a status outside the enumerators at the end of the
    // function.
    const SkillRow checking{Quorvex::tr("正在检查…")};
    if (!report)
        return checking;
    // An agent the report does not list counts as not installed.
    SkillStatus status = SkillStatus::Missing;
    for (const auto& [listed, state] : report->skills) {
        if (listed == agent) {
            status = state;
            break;
        }
    }
    const QString path = path_text(*skill_file);
    switch (status) {
    case SkillStatus::Current:
        return {Quorvex::tr("已安装于 ") + path, TextTone::Success, SkillRow::Button::Remove, true};
    case SkillStatus::Missing:
        return {Quorvex::tr("未安装（%1）").arg(path), TextTone::Muted, SkillRow::Button::Install};
    case SkillStatus::Differs:
        return {Quorvex::tr("已安装旧版本（%1）").arg(path), TextTone::Warning,
                SkillRow::Button::Update};
    }
    return checking;
}

} // namespace quorvex::settings
