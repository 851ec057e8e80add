/*
 * Turns one status snapshot into the texts and the button of the update dialog. update_dialog_view
 * fills the view from top to bottom and leaves the problem line and the button to problem_for and
 * action_for. Both of these return at the first case that fits, so the order of their tests is the
 * order of priority. The dismiss text depends on the action and is therefore set last.
 */
#include "update/dialog_rules.h"

#include "core/text.h"
#include "core/utf8.h"
#include "update/text_internal.h"

namespace quorvex::update {
namespace {

using Kind = UpdateState::Kind;

// Notes of nothing but white space count as absent; other notes are passed on untrimmed.
bool is_blank(std::string_view text) { return internal::trim(text).empty(); }

// The first ten bytes of the publication text when they are whole characters.
std::optional<std::string> publication_date(const std::optional<std::string>& published_at)
{
    if (!published_at || published_at->size() < 10)
        return std::nullopt;
    // The cut counts bytes, so a text with a multi-byte character across the tenth byte gives no
    // date rather than half a character.
    if (utf8_boundary_before(*published_at, 10) != 10)
        return std::nullopt;
    return published_at->substr(0, 10);
}

std::optional<DialogAction> action_for(const UpdateStatus& s)
{
    // Comes before the manual and blocker cases: once an installer is ready, the restart is
    // offered even if a blocker is set.
    if (s.state.is(Kind::Ready))
        return DialogAction{DialogAction::Kind::Restart, ModelText::tr("重启并安装"), "restart-to-update"};
    // A blocker counts here only together with an available update, whereas problem_for shows it
    // either way.
    if (s.manual || (s.available && s.blocker))
        return DialogAction{DialogAction::Kind::OpenDownloadPage, ModelText::tr("前往下载页"), "open-download-page"};
    if (!s.available)
        return std::nullopt;
    if (s.state.is(Kind::Available))
        return DialogAction{DialogAction::Kind::Download, ModelText::tr("下载"), "download-update"};
    // A failed check is no reason to offer the download again, so it ends without a button even
    // when an earlier check left an update in the status.
    if (s.state.is(Kind::Failed) && s.state.stage != UpdateStage::Check)
        return DialogAction{DialogAction::Kind::Download, ModelText::tr("重试"), "download-update"};
    // Reached while downloading or verifying, among others; the dialog then has only its dismiss
    // button.
    return std::nullopt;
}

std::optional<std::string> problem_for(const UpdateStatus& s)
{
    // A failure is told before the manual and blocker texts, which would otherwise hide what went
    // wrong.
    if (s.state.is(Kind::Failed)) {
        switch (s.state.stage) {
        case UpdateStage::Check:
            return ModelText::tr("检查失败：") + s.state.error.display();
        case UpdateStage::Download:
            return ModelText::tr("下载失败：") + s.state.error.display();
        case UpdateStage::Install:
            return ModelText::tr("安装失败：") + s.state.error.display();
        }
    }
    if (s.manual)
        return ModelText::tr("这个版本需要从官网下载安装，无法在 Quorvex 中直接更新。");
    if (s.blocker)
        return blocker_text(*s.blocker);
    return std::nullopt;
}

}  // namespace

UpdateDialogView update_dialog_view(const UpdateStatus& s, const RestartImpact& impact)
{
    UpdateDialogView view;
    const std::optional<std::string> version = display_version(s);
    view.title = version ? "Quorvex " + *version : ModelText::tr("Quorvex 更新");
    view.version_line = ModelText::tr("当前版本 %1", {s.running_version.text()});
    if (s.available) {
        if (std::optional<std::string> date = publication_date(s.available->published_at))
            view.version_line = ModelText::tr("当前版本 %1 · 发布于 %2", {s.running_version.text(), *date});
        if (!is_blank(s.available->notes)) {
            view.notes = s.available->notes;
            view.notes_id = "update-notes-" + s.available->version.text();
        }
    }
    if (s.state.is(Kind::Downloading)) {
        const std::uint64_t p = download_percentage(s.state.downloaded, s.state.total);
        // The line shows the percentage as computed, while the bar's value is held to 100.
        view.progress = DialogProgress{ModelText::tr("正在下载 · %1%", {std::to_string(p)}),
                                       static_cast<int>(std::min<std::uint64_t>(p, 100))};
    } else if (s.state.is(Kind::Verifying)) {
        view.progress = DialogProgress{ModelText::tr("正在校验…"), 100};
    }
    view.problem = problem_for(s);
    if (s.state.is(Kind::Ready))
        view.restart_note = restart_warning(impact);
    view.action = action_for(s);
    view.dismiss_text = view.action ? ModelText::tr("稍后") : ModelText::tr("关闭");
    return view;
}

}  // namespace quorvex::update
