/*
 * Checks the rules that turn an UpdateStatus and a RestartImpact into what the update dialog
 * shows: title, version line, notes, progress, problem line, restart note and buttons. Small
 * helpers build a status and nest around each other to add a manual update or a blocker. Each test
 * passes such a status to update_dialog_view and compares fields of the returned view, so no
 * widget is created. The expected texts are the Chinese source texts.
 */
#include "update/dialog_rules.h"

#include <gtest/gtest.h>

namespace quorvex::update {
namespace {

using Kind = UpdateState::Kind;
using A = DialogAction::Kind;

// Dereferences the parse result without looking at it, so the text must be a well-formed version.
SemVer v(std::string_view text) { return *SemVer::parse(text); }

// With available set to false no AvailableUpdate is filled in. Tests that change the notes or the
// date afterwards write through s.available and so need the default.
UpdateStatus status(UpdateState state, bool available = true)
{
    UpdateStatus s;
    s.state = std::move(state);
    s.running_version = v("0.1.0-beta.4");
    if (available) {
        s.available = AvailableUpdate{};
        s.available->version = v("0.2.0");
        s.available->notes = "- 更快";
        s.available->published_at = "2026-12-01T08:00:00Z";
    }
    return s;
}

// Takes and returns the status by value, so calls can be nested, as in
// with_blocker(with_manual(status(...))), without changing a shared object.
UpdateStatus with_manual(UpdateStatus s)
{
    s.manual = ManualUpdate{v("0.3.0"), std::nullopt};
    return s;
}

UpdateStatus with_blocker(UpdateStatus s)
{
    s.blocker = Blocker{UpdateBlocker::NotAppImage, {}};
    return s;
}

TEST(UpdateDialogRules, ActionButtonAndProblemLine)
{
    // An empty action means that the dialog offers no action button; action_text is then not
    // compared.
    struct Case {
        const char* name;
        UpdateStatus status;
        std::optional<A> action;
        std::string action_text;
        std::optional<std::string> problem;
        std::string dismiss;
    };
    const std::string not_appimage = "这份 Quorvex 不是 AppImage，请用安装它的方式更新";
    const std::string manual_line = "这个版本需要从官网下载安装，无法在 Quorvex 中直接更新。";
    // The rows also fix which rule wins. A manual update keeps its own problem line even when a
    // blocker is set, while a blocker on an available update turns the download button into the
    // download page. A failed download or install can be retried, but a failed check has no
    // action. The dismiss text is "稍后" in the rows with an action and "关闭" in those without.
    const Case cases[] = {
        {"ready", status(UpdateState::of(Kind::Ready)), A::Restart, "重启并安装", std::nullopt, "稍后"},
        {"manual", with_manual(status(UpdateState::of(Kind::Available), false)), A::OpenDownloadPage, "前往下载页",
         manual_line, "稍后"},
        {"manual and blocker", with_blocker(with_manual(status(UpdateState::of(Kind::Available), false))),
         A::OpenDownloadPage, "前往下载页", manual_line, "稍后"},
        {"available, blocked", with_blocker(status(UpdateState::of(Kind::Available))), A::OpenDownloadPage,
         "前往下载页", not_appimage, "稍后"},
        {"available", status(UpdateState::of(Kind::Available)), A::Download, "下载", std::nullopt, "稍后"},
        {"download failed", status(UpdateState::failed(UpdateError::stalled(), UpdateStage::Download)), A::Download,
         "重试", "下载失败：下载长时间没有进展，已中断", "稍后"},
        {"install failed", status(UpdateState::failed(UpdateError::mismatch(), UpdateStage::Install)), A::Download,
         "重试", "安装失败：下载的文件与更新清单不符", "稍后"},
        {"check failed", status(UpdateState::failed(UpdateError::http_status(503), UpdateStage::Check)), std::nullopt,
         "", "检查失败：更新服务器返回 HTTP 503", "关闭"},
        {"downloading", status(UpdateState::downloading(1, 2)), std::nullopt, "", std::nullopt, "关闭"},
        {"verifying", status(UpdateState::of(Kind::Verifying)), std::nullopt, "", std::nullopt, "关闭"},
        {"installing", status(UpdateState::of(Kind::Installing)), std::nullopt, "", std::nullopt, "关闭"},
        {"checking, nothing known", status(UpdateState::of(Kind::Checking), false), std::nullopt, "", std::nullopt,
         "关闭"},
    };
    for (const Case& c : cases) {
        const UpdateDialogView view = update_dialog_view(c.status, {});
        // Must be an ASSERT: the lines below dereference view.action, which would be undefined if
        // it were empty. A failure here ends the whole test, so later rows are not run.
        ASSERT_EQ(view.action.has_value(), c.action.has_value()) << c.name;
        if (c.action) {
            EXPECT_EQ(view.action->kind, *c.action) << c.name;
            EXPECT_EQ(view.action->text, c.action_text) << c.name;
        }
        EXPECT_EQ(view.problem, c.problem) << c.name;
        EXPECT_EQ(view.dismiss_text, c.dismiss) << c.name;
    }
    EXPECT_EQ(update_dialog_view(status(UpdateState::of(Kind::Ready)), {}).action->id, "restart-to-update");
    EXPECT_EQ(update_dialog_view(status(UpdateState::of(Kind::Available)), {}).action->id, "download-update");
}

TEST(UpdateDialogRules, PublicationDateNeedsTenWholeBytes)
{
    // The date is the first ten bytes, and it is left out along with its separator when they are
    // missing or would split a character. In "2026年12月" the part before "月" takes 4 + 3 + 2 = 9
    // bytes in UTF-8, so a cut at ten would keep one of the three bytes of "月".
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"2026-12-01T08:00:00Z", "当前版本 0.1.0-beta.4 · 发布于 2026-12-01"},
        {"2026-12-01", "当前版本 0.1.0-beta.4 · 发布于 2026-12-01"},
        {"2026-12-0", "当前版本 0.1.0-beta.4"},
        {"2026-12-0日", "当前版本 0.1.0-beta.4"},  // byte 10 lies inside a character
        {"2026年12月", "当前版本 0.1.0-beta.4"},  // ten bytes end inside "月"
        {std::nullopt, "当前版本 0.1.0-beta.4"},
    };
    for (const auto& [published, line] : cases) {
        UpdateStatus s = status(UpdateState::of(Kind::Available));
        s.available->published_at = published;
        EXPECT_EQ(update_dialog_view(s, {}).version_line, line) << published.value_or("(none)");
    }
    EXPECT_EQ(update_dialog_view(status(UpdateState::of(Kind::NotChecked), false), {}).version_line,
              "当前版本 0.1.0-beta.4");
}

TEST(UpdateDialogRules, TitleNotesProgressAndRestartNote)
{
    UpdateDialogView view = update_dialog_view(status(UpdateState::of(Kind::Available)), {});
    EXPECT_EQ(view.title, "Quorvex 0.2.0");
    EXPECT_EQ(view.notes, "- 更快");
    EXPECT_EQ(view.notes_id, "update-notes-0.2.0");
    // Without an available update there is no version to name, so the title is the general one.
    EXPECT_EQ(update_dialog_view(status(UpdateState::of(Kind::UpToDate), false), {}).title, "Quorvex 更新");

    // Notes made only of white space count as none. The padded case below shows that this test
    // does not trim: other notes keep their outer blanks and line breaks.
    for (std::string blank : {"", "  \n\t"}) {
        UpdateStatus s = status(UpdateState::of(Kind::Available));
        s.available->notes = blank;
        EXPECT_FALSE(update_dialog_view(s, {}).notes);
    }
    UpdateStatus padded = status(UpdateState::of(Kind::Available));
    padded.available->notes = "\n  notes  \n";
    EXPECT_EQ(update_dialog_view(padded, {}).notes, "\n  notes  \n");

    // A total of zero must not be divided by; it is shown as complete. In the next case 1 of 3 is
    // 33.3 percent and is shown as 33.
    EXPECT_EQ(update_dialog_view(status(UpdateState::downloading(0, 0)), {}).progress,
              (DialogProgress{"正在下载 · 100%", 100}));
    EXPECT_EQ(update_dialog_view(status(UpdateState::downloading(1, 3)), {}).progress,
              (DialogProgress{"正在下载 · 33%", 33}));
    EXPECT_EQ(update_dialog_view(status(UpdateState::of(Kind::Verifying)), {}).progress,
              (DialogProgress{"正在校验…", 100}));
    EXPECT_FALSE(update_dialog_view(status(UpdateState::of(Kind::Ready)), {}).progress);

    // The first number is the remote terminals and the fourth the transfers; the parts that are
    // zero add no words to the note. The note needs both the Ready state and something to lose, as
    // the two checks after it show.
    const RestartImpact impact{1, 0, 0, 2, 0};
    EXPECT_EQ(update_dialog_view(status(UpdateState::of(Kind::Ready)), impact).restart_note,
              "重启会关闭 1 个远程终端，停止 2 个传输（保留续传进度）。");
    EXPECT_FALSE(update_dialog_view(status(UpdateState::of(Kind::Ready)), {}).restart_note);
    EXPECT_FALSE(update_dialog_view(status(UpdateState::of(Kind::Available)), impact).restart_note);
}

}  // namespace
}  // namespace quorvex::update
