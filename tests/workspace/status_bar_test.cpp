// Status bar texts for every form, and the widget showing them offscreen.

#include "workspace/status_bar.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace quorvex::workspace::status_bar {
namespace {

using Kind = terminal::TransportStatus::Kind;

host::HostRecord web(host::HostConnectionState state)
{
    host::HostRecord h;
    h.name = "web-01";
    h.address = "10.0.0.5";
    h.username = "deploy";
    h.port = 2222;
    h.connection_state = state;
    return h;
}

struct SectionCase {
    const char* name;
    WorkspaceStatus status;
    const char* icon;
    Tone tone;
    const char* text;
    bool danger;
    std::optional<std::string> detail;
};

const std::vector<SectionCase>& section_cases()
{
    static const std::vector<SectionCase> cases = {
        {"empty", HostForm{}, "icons/unplug.svg", Tone::Muted, "未连接", false, std::nullopt},
        {"connected_terminal",
         HostForm{web(host::HostConnectionState::Connected), TerminalSummary{{Kind::Connected}, 120, 32}},
         "icons/circle-check.svg", Tone::Success, "已连接 web-01", false, "deploy@10.0.0.5:2222"},
        {"connecting", HostForm{web(host::HostConnectionState::Connecting), std::nullopt}, "icons/loader-circle.svg",
         Tone::Warning, "连接中 web-01", false, "deploy@10.0.0.5:2222"},
        {"idle_is_danger", HostForm{web(host::HostConnectionState::Idle), std::nullopt}, "icons/unplug.svg",
         Tone::Danger, "未连接 web-01", true, "deploy@10.0.0.5:2222"},
        {"local_failed", LocalTerminalForm{TerminalSummary{{Kind::Failed, {}, 0, "no pty"}, 80, 24}},
         "icons/terminal.svg", Tone::Muted, "启动失败 本地终端", false, std::nullopt},
        {"local_running", LocalTerminalForm{TerminalSummary{{Kind::Connected}, 80, 24}}, "icons/circle-check.svg",
         Tone::Success, "运行中 本地终端", false, std::nullopt},
        {"sftp_host_deleted", ExplorerForm{std::nullopt, 0, std::nullopt}, "icons/unplug.svg", Tone::Danger,
         "未连接 SFTP", true, std::nullopt},
        {"sftp_connected_error", ExplorerForm{web(host::HostConnectionState::Idle), 2, "权限不足"},
         "icons/circle-x.svg", Tone::Danger, "权限不足", true, "deploy@10.0.0.5:2222"},
        {"sftp_idle_error", ExplorerForm{web(host::HostConnectionState::Idle), 0, "连接被拒绝"}, "icons/unplug.svg",
         Tone::Danger, "未连接 web-01：连接被拒绝", true, "deploy@10.0.0.5:2222"},
        {"sftp_connecting_ignores_message", ExplorerForm{web(host::HostConnectionState::Idle), 1, "旧错误"},
         "icons/loader-circle.svg", Tone::Warning, "连接中 web-01", false, "deploy@10.0.0.5:2222"},
    };
    return cases;
}

class ConnectionSectionCases : public ::testing::TestWithParam<SectionCase>
{
};
TEST_P(ConnectionSectionCases, Cases)
{
    const SectionCase& c = GetParam();
    const ConnectionSection s = describe_connection(c.status);
    EXPECT_EQ(s.icon, c.icon);
    EXPECT_EQ(s.icon_tone, c.tone);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.text_is_danger, c.danger);
    EXPECT_EQ(s.detail, c.detail);
}
INSTANTIATE_TEST_SUITE_P(All, ConnectionSectionCases, ::testing::ValuesIn(section_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalTerminalStatusText, EveryState)
{
    EXPECT_EQ(local_terminal_status_text({Kind::Starting}), "正在启动");
    EXPECT_EQ(local_terminal_status_text({Kind::Connected}), "运行中");
    EXPECT_EQ(local_terminal_status_text({Kind::Exited, std::nullopt, 0}), "已退出（退出码 0）");
    EXPECT_EQ(local_terminal_status_text({Kind::Exited, "KILL", 0}), "已退出（KILL，退出码 0）");
    EXPECT_EQ(local_terminal_status_text({Kind::Failed, {}, 0, "无法启动"}), "启动失败：无法启动");
    EXPECT_EQ(local_terminal_status_text({Kind::Closing}), "正在关闭");
}

TEST(StatusBarWidget, ShowsSizeOnlyForTerminals)
{
    StatusBar bar;
    bar.show();
    auto* size = bar.findChild<QLabel*>("status-terminal-size");
    auto* text = bar.findChild<QLabel*>("status-connection-text");
    ASSERT_TRUE(size && text);
    EXPECT_EQ(text->text(), QStringLiteral("未连接"));
    EXPECT_FALSE(size->isVisible());
    bar.set_status(HostForm{web(host::HostConnectionState::Connected), TerminalSummary{{Kind::Connected}, 120, 32}});
    EXPECT_TRUE(size->isVisible());
    EXPECT_EQ(size->text(), QStringLiteral("120×32"));
    EXPECT_EQ(size->toolTip(), QStringLiteral("终端尺寸：120 列，32 行"));
    EXPECT_EQ(bar.findChild<QLabel*>("status-detail")->text(), QStringLiteral("deploy@10.0.0.5:2222"));
}

} // namespace
} // namespace quorvex::workspace::status_bar
