#include "settings/panel_rules.h"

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
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

QString path_text(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// The option that holds the record's default is labelled with the marker.
template <typename E> ChoiceOption choice(E value, E default_value, const char* label)
{
    QString text = QString::fromUtf8(label);
    if (value == default_value)
        text += QString::fromUtf8(kDefaultMarker);
    return {enum_value(value), text};
}

} // namespace

const std::vector<ChoiceOption>& language_options()
{
    const Language preset = AppSettings{}.language;
    static const std::vector<ChoiceOption> options = {
        choice(Language::System, preset, "跟随系统"),
        choice(Language::ZhCn, preset, "简体中文"),
        choice(Language::En, preset, "English"),
    };
    return options;
}

const std::vector<ChoiceOption>& appearance_options()
{
    const Appearance preset = AppSettings{}.appearance;
    static const std::vector<ChoiceOption> options = {
        choice(Appearance::Dark, preset, "深色"),
        choice(Appearance::Light, preset, "浅色"),
        choice(Appearance::System, preset, "跟随系统"),
    };
    return options;
}

const std::vector<ChoiceOption>& channel_options()
{
    const UpdateChannel preset = AppSettings{}.update.channel;
    static const std::vector<ChoiceOption> options = {
        choice(UpdateChannel::Stable, preset, "稳定版"),
        choice(UpdateChannel::Beta, preset, "Beta"),
    };
    return options;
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
    return enum_value(channel == UpdateChannel::Beta ? UpdateChannel::Beta : UpdateChannel::Stable);
}

std::vector<ChoiceOption> family_options(const QStringList& monospace, const QString& default_family,
                                         const QString& current)
{
    std::vector<ChoiceOption> options;
    const QString marker = QString::fromUtf8(kDefaultMarker);
    if (!monospace.contains(default_family))
        options.push_back({default_family, default_family + marker});
    for (const QString& name : monospace)
        options.push_back({name, name == default_family ? name + marker : name});
    const bool listed =
        std::any_of(options.begin(), options.end(), [&](const ChoiceOption& o) { return o.value == current; });
    if (!listed && !current.isEmpty())
        options.push_back({current, current});
    return options;
}

std::optional<std::string> family_setting(const QString& value, const QString& default_family)
{
    if (value == default_family)
        return std::nullopt;
    return value.toStdString();
}

const std::vector<ChoiceOption>& size_options()
{
    static const std::vector<ChoiceOption> options = [] {
        std::vector<ChoiceOption> out;
        for (int size = static_cast<int>(kMinFontSize); size <= static_cast<int>(kMaxFontSize); ++size) {
            const QString value = QString::number(size);
            out.push_back({value, size == static_cast<int>(kDefaultFontSize)
                                      ? value + QString::fromUtf8(kDefaultMarker)
                                      : value});
        }
        return out;
    }();
    return options;
}

QString size_value(float size)
{
    return QString::fromStdString(shortest_text(size));
}

std::optional<float> parse_size(const QString& value)
{
    bool ok = false;
    const float size = value.toFloat(&ok);
    if (!ok)
        return std::nullopt;
    return size;
}

double line_height_value(float line_height)
{
    const std::string text = shortest_text(line_height);
    double value = 0;
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    return read.ec == std::errc() ? value : 0.0;
}

QString short_decimal(double value)
{
    return QString::fromStdString(shortest_text(value));
}

const QStringList& preview_lines()
{
    static const QStringList lines = {
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
        QStringLiteral("abcdefghijklmnopqrstuvwxyz"),
        QStringLiteral("0123456789  0O 1lI| ,.;:'\"`"),
        QStringLiteral("~!@#$%^&*()-_=+[]{}<>/\\?"),
        QStringLiteral("中文预览：你好，世界！"),
        QStringLiteral("┌──┬──┐ ░▒▓█ ←↑→↓ ✓"),
        QStringLiteral("root@web-01:~$ tail -f /var/log/syslog"),
    };
    return lines;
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
    return TextTone::Muted;
}

AboutAction about_action(const update::UpdateStatus& status)
{
    using Kind = update::UpdateState::Kind;
    const Kind state = status.state.kind;
    if (state == Kind::Ready)
        return {AboutAction::Kind::ShowUpdate, QStringLiteral("show-update"), QStringLiteral("重启并安装…"), true};
    const AboutAction download_page{AboutAction::Kind::OpenDownloadPage, QStringLiteral("open-download-page"),
                                    QStringLiteral("前往下载页"), true};
    if (status.manual)
        return download_page;
    if (status.available && status.blocker)
        return download_page;
    const bool failed_after_check = state == Kind::Failed && (status.state.stage == update::UpdateStage::Download ||
                                                              status.state.stage == update::UpdateStage::Install);
    if (status.available && (state == Kind::Available || failed_after_check))
        return {AboutAction::Kind::DownloadUpdate, QStringLiteral("download-update"),
                state == Kind::Failed ? QStringLiteral("重试下载") : QStringLiteral("下载更新"), true};
    if (state == Kind::Disabled)
        return {};
    AboutAction check{AboutAction::Kind::CheckForUpdates, QStringLiteral("check-for-updates"),
                      QStringLiteral("检查更新"), false};
    check.enabled = !(state == Kind::Checking || state == Kind::Downloading || state == Kind::Verifying ||
                      state == Kind::Installing);
    check.busy = state == Kind::Checking;
    check.refresh_icon = true;
    return check;
}

QString version_text(std::string_view package_version)
{
    return QStringLiteral("v") + text_of(package_version);
}

QString build_text(std::string_view commit, std::string_view date, const QString& platform)
{
    return text_of(commit.substr(0, 7)) + QStringLiteral(" · ") + text_of(date) + QStringLiteral("（") + platform +
           QStringLiteral("）");
}

QString platform_label()
{
    const QString cpu = QSysInfo::buildCpuArchitecture();
    const QString arch = cpu == QStringLiteral("x86_64") ? QStringLiteral("x64") : cpu;
    return QStringLiteral("Linux · ") + arch;
}

const std::vector<SkillAgentInfo>& skill_agents()
{
    using cli::integration::SkillAgent;
    static const std::vector<SkillAgentInfo> agents = {
        {SkillAgent::General, QStringLiteral("agents"), QStringLiteral("通用 Agent")},
        {SkillAgent::Codex, QStringLiteral("codex"), QStringLiteral("Codex")},
        {SkillAgent::Claude, QStringLiteral("claude"), QStringLiteral("Claude Code")},
        {SkillAgent::OpenCode, QStringLiteral("opencode"), QStringLiteral("OpenCode")},
    };
    return agents;
}

SkillRow skill_row(const std::optional<cli::integration::IntegrationReport>& report,
                   const std::optional<std::filesystem::path>& skill_file, cli::integration::SkillAgent agent)
{
    using cli::integration::SkillStatus;
    if (!skill_file)
        return {QStringLiteral("此系统暂不支持安装")};
    const SkillRow checking{QStringLiteral("正在检查…")};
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
        return {QStringLiteral("已安装于 ") + path, TextTone::Success, SkillRow::Button::Remove, true};
    case SkillStatus::Missing:
        return {QStringLiteral("未安装（") + path + QStringLiteral("）"), TextTone::Muted, SkillRow::Button::Install};
    case SkillStatus::Differs:
        return {QStringLiteral("已安装旧版本（") + path + QStringLiteral("）"), TextTone::Warning,
                SkillRow::Button::Update};
    }
    return checking;
}

} // namespace quorvex::settings
