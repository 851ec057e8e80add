// The rules of the forward list and dialog: summaries and captions, the
// search match, status lines, ports and hosts as typed, endpoint texts,
// loopback addresses, the checks of a save in their order, the notes, the
// route's nodes, the diagram's dots and the selection colour.

#include "forward/diagram.h"
#include "forward/forward_rules.h"

#include <QColor>

#include <gtest/gtest.h>

#include <cmath>

namespace quorvex::forward {
namespace {

using host::ForwardKind;

// The name comes last and defaults to empty, so cases that expect the summary as display name can
// leave it out.
host::ForwardRecord make_forward(ForwardKind kind, std::string bind_host, std::uint16_t bind_port,
                                 std::optional<host::ForwardTarget> target, std::string name = {})
{
    host::ForwardRecord record;
    record.id = 7;
    record.host_id = 1;
    record.kind = kind;
    record.bind_host = std::move(bind_host);
    record.bind_port = bind_port;
    record.target = std::move(target);
    record.name = std::move(name);
    return record;
}

// `name` becomes part of the test's name, so it has to be unique and made of letters, digits and
// underscores.
struct SummaryCase {
    const char* name;
    host::ForwardRecord forward;
    const char* want;
};

const SummaryCase kSummaryCases[] = {
    {"local_loopback_bare_port", make_forward(ForwardKind::Local, "127.0.0.1", 8080, host::ForwardTarget{"10.0.0.5", 5432}),
     "8080 → 10.0.0.5:5432"},
    {"remote_any", make_forward(ForwardKind::Remote, "0.0.0.0", 9000, host::ForwardTarget{"127.0.0.1", 3000}),
     "0.0.0.0:9000 ← 127.0.0.1:3000"},
    {"dynamic", make_forward(ForwardKind::Dynamic, "127.0.0.1", 1080, std::nullopt), "SOCKS 1080"},
    {"ipv6_target", make_forward(ForwardKind::Local, "127.0.0.1", 2222, host::ForwardTarget{"::1", 22}),
     "2222 → [::1]:22"},
    {"bracketed_once", make_forward(ForwardKind::Local, "[fe80::1]", 80, host::ForwardTarget{"[::1]", 22}),
     "[fe80::1]:80 → [::1]:22"},
    {"spaced_loopback_not_bare", make_forward(ForwardKind::Local, " 127.0.0.1", 80, host::ForwardTarget{"h", 1}),
     "127.0.0.1:80 → h:1"},
    {"localhost_not_bare", make_forward(ForwardKind::Local, "localhost", 80, host::ForwardTarget{"h", 1}),
     "localhost:80 → h:1"},
    {"other_loopback_not_bare", make_forward(ForwardKind::Local, "127.0.0.2", 80, host::ForwardTarget{" h ", 1}),
     "127.0.0.2:80 → h:1"},
    {"local_without_target", make_forward(ForwardKind::Local, "0.0.0.0", 80, std::nullopt), "SOCKS 0.0.0.0:80"},
};

class ForwardSummary : public ::testing::TestWithParam<SummaryCase> {};
TEST_P(ForwardSummary, Cases) { EXPECT_EQ(forward_summary(GetParam().forward), GetParam().want); }
// Makes one test of each row, named after it, such as All/ForwardSummary.Cases/dynamic.
INSTANTIATE_TEST_SUITE_P(All, ForwardSummary, ::testing::ValuesIn(kSummaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ForwardWords, DisplayNameKeepsAnyNonEmptyNameAndFallsBackToTheSummary)
{
    const auto target = host::ForwardTarget{"db", 5432};
    EXPECT_EQ(forward_display_name(make_forward(ForwardKind::Local, "127.0.0.1", 5432, target, "数据库")), "数据库");
    // Blanks count as a name here; it is validate_forward_fields that reduces such a name to an
    // empty one.
    EXPECT_EQ(forward_display_name(make_forward(ForwardKind::Local, "127.0.0.1", 5432, target, "  ")), "  ");
    EXPECT_EQ(forward_display_name(make_forward(ForwardKind::Local, "127.0.0.1", 5432, target)), "5432 → db:5432");
}

TEST(ForwardWords, SixCaptionsAndWhichStatesAreActive)
{
    // A running forward mentions its connections only when there are some, and a failure appends
    // its reason. Connecting and reconnecting count as active, although no traffic may be passing.
    const struct {
        ForwardStatus status;
        const char* caption;
        bool active;
    } cases[] = {
        {status::Stopped{}, "已停止", false},
        {status::Connecting{}, "正在连接", true},
        {status::Running{0}, "运行中", true},
        {status::Running{3}, "运行中，3 个连接", true},
        {status::Reconnecting{2, 5}, "连接中断，正在重连（2/5）", true},
        {status::Failed{"连接被拒绝"}, "已停止：连接被拒绝", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(forward_status_text(c.status), c.caption);
        EXPECT_EQ(is_active(c.status), c.active) << c.caption;
    }
}

TEST(ForwardSearch, TrimsAndFoldsTheQueryAndLooksAtNameSummaryKindAndHost)
{
    const auto remote = make_forward(ForwardKind::Remote, "0.0.0.0", 9000, host::ForwardTarget{"127.0.0.1", 3000}, "Web");
    const auto dynamic = make_forward(ForwardKind::Dynamic, "127.0.0.1", 1080, std::nullopt);
    // The query is trimmed and compared without regard to case, but not split into words: "prod"
    // finds both forwards by their host, while "prod db" finds neither. "9000 ←" can match only
    // through the summary, and " 远程 " through the kind. A blank query matches everything.
    const struct {
        const char* query;
        bool remote;
        bool dynamic;
    } cases[] = {
        {"", true, true},         {"   ", true, true},     {" 远程 ", true, false},  {"SoCkS", false, true},
        {"web", true, false},     {"9000 ←", true, false}, {"prod", true, true},     {"prod db", false, false},
        {"动态转发", false, true}, {"nothing", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(forward_matches_query(remote, "Prod", c.query), c.remote) << c.query;
        EXPECT_EQ(forward_matches_query(dynamic, "prod", c.query), c.dynamic) << c.query;
    }
}

// The subtitle is the same for all rows, so a case that expects it shows that neither status nor
// notice took its place.
ForwardRow row_with(ForwardStatus status, std::optional<std::string> notice = std::nullopt)
{
    ForwardRow row;
    row.subtitle = "本地转发 · web";
    row.status = std::move(status);
    row.notice = std::move(notice);
    return row;
}

TEST(ForwardRows, StatusLineTextToneAndWrappingPerState)
{
    // The cases fix what takes precedence. Reconnecting and failed rows show their own text and
    // ignore a notice. Connecting and running rows show the notice as a warning if there is one,
    // while the indicator still follows the status. Otherwise the muted subtitle appears, and it
    // is the one text that does not wrap.
    const struct {
        const char* name;
        ForwardRow row;
        const char* text;
        TextTone tone;
        bool wraps;
        StatusIndicator indicator;
    } cases[] = {
        {"stopped", row_with(status::Stopped{}), "本地转发 · web", TextTone::Muted, false, StatusIndicator::None},
        {"connecting", row_with(status::Connecting{}), "本地转发 · web", TextTone::Muted, false,
         StatusIndicator::Spinner},
        {"connecting_notice", row_with(status::Connecting{}, "等待主机"), "等待主机", TextTone::Warning, true,
         StatusIndicator::Spinner},
        {"running_notice", row_with(status::Running{2}, "端口被占用"), "端口被占用", TextTone::Warning, true,
         StatusIndicator::Check},
        {"running", row_with(status::Running{0}), "本地转发 · web", TextTone::Muted, false, StatusIndicator::Check},
        {"reconnecting", row_with(status::Reconnecting{2, 5}, "ignored"), "连接中断，正在重连（2/5）",
         TextTone::Warning, true, StatusIndicator::WarningSpinner},
        {"failed", row_with(status::Failed{"无法监听 127.0.0.1:80"}, "ignored"), "无法监听 127.0.0.1:80",
         TextTone::Danger, true, StatusIndicator::Alert},
    };
    for (const auto& c : cases) {
        const StatusLine line = status_line(c.row);
        EXPECT_EQ(line.text, c.text) << c.name;
        EXPECT_EQ(line.tone, c.tone) << c.name;
        EXPECT_EQ(line.wraps, c.wraps) << c.name;
        EXPECT_EQ(status_indicator(c.row.status), c.indicator) << c.name;
    }
    // A count is shown from one connection upwards. The numbers in Reconnecting are attempts, so
    // they must not appear as a count.
    EXPECT_EQ(shown_connection_count(status::Running{0}), std::nullopt);
    EXPECT_EQ(shown_connection_count(status::Running{1}), 1u);
    EXPECT_EQ(shown_connection_count(status::Reconnecting{1, 3}), std::nullopt);
}

// Tripling the tint can leave the colour range: opaque black over a grey of 20 is a step of 20,
// and three such steps would reach -40, so the result has to stop at 0.
TEST(ForwardRows, SelectionIsThreeTimesTheHoverTintAndOpaque)
{
    // The hover colour is a quarter opaque: 0.9 × 0.75 + 0.5 × 0.25 = 0.8. The tolerance used
    // below leaves room for rounding to eight bits per channel.
    const QColor base = QColor::fromHslF(0.6f, 0.2f, 0.9f);
    QColor hover = QColor::fromHslF(0.6f, 0.2f, 0.5f);
    hover.setAlphaF(0.25f);
    const QColor selected = selection_colour(base, hover);
    EXPECT_EQ(selected.alpha(), 255);
    // The blend is 0.8 light; three times its distance from 0.9 gives 0.6.
    EXPECT_NEAR(selected.toHsl().lightnessF(), 0.6, 0.01);
    // Far beyond black stays black; an opaque hover replaces the base first.
    EXPECT_NEAR(selection_colour(QColor(20, 20, 20), QColor(0, 0, 0)).toHsl().lightnessF(), 0.0, 0.001);
    // A fully transparent hover does not move the blend, and three times nothing leaves the base
    // colour. The red must not show through.
    QColor clear(255, 0, 0);
    clear.setAlpha(0);
    EXPECT_EQ(selection_colour(base, clear).rgb(), base.toRgb().rgb());
}

TEST(ForwardInputs, ParsePortAcceptsDecimalWithOnePlusAndRefusesTheRest)
{
    // Leading zeros do not make the number octal, and the ideographic space U+3000 is trimmed like
    // an ordinary one.
    for (const char* text : {"8080", "+8080", "08080", " 8080 ", "\t+08080\u3000"})
        EXPECT_EQ(parse_port(text), 8080) << text;
    EXPECT_EQ(parse_port("65535"), 65535);
    EXPECT_EQ(parse_port(" 443 "), 443);
    // "0" and "65536" lie just outside the valid range. The twenty-digit text must be refused as
    // too large and not wrap round to some valid port.
    for (const char* text : {"", " ", "0", "-1", "65536", "80 80", "8080a", "++80", "+", "99999999999999999999"})
        EXPECT_EQ(parse_port(text), std::nullopt) << text;
}

TEST(ForwardInputs, NormalizeHostTrimsAndRefusesInnerWhiteSpace)
{
    // Trimming is the only change made: brackets and upper case are kept as typed.
    EXPECT_EQ(normalize_host(" 192.168.1.10 "), "192.168.1.10");
    EXPECT_EQ(normalize_host("[::1]"), "[::1]");
    EXPECT_EQ(normalize_host("DB.Internal"), "DB.Internal");
    // White space inside a host is refused whichever kind it is, U+3000 and tab included. Text
    // that is empty after trimming is refused as well.
    for (const char* text : {"", "   ", "my host", "a\u3000b", "a\tb"})
        EXPECT_EQ(normalize_host(text), std::nullopt) << text;
}

TEST(ForwardInputs, EndpointTextShowsWhatWasTyped)
{
    // Works on raw text, so a port like "abc" is shown unchanged. Each half that is empty or blank
    // becomes an ellipsis, and an IPv6 host is bracketed once.
    const struct {
        const char* host;
        const char* port;
        const char* want;
    } cases[] = {
        {"::1", "1080", "[::1]:1080"}, {"[::1]", "1080", "[::1]:1080"}, {"", "8080", "…:8080"},
        {"127.0.0.1", "", "127.0.0.1:…"}, {" ", " ", "…:…"},            {"db", "abc", "db:abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(endpoint_text(c.host, c.port), c.want) << c.host << "|" << c.port;
}

TEST(ForwardInputs, LoopbackHosts)
{
    // All of 127.x.x.x counts, not just 127.0.0.1. Case, outer blanks and a full pair of brackets
    // make no difference.
    for (const char* text : {"LOCALHOST", "localhost", "127.1.2.3", "127.0.0.1", "::1", "[::1]", " 127.0.0.1 "})
        EXPECT_TRUE(is_loopback_host(text)) << text;
    for (const char* text : {"0.0.0.0", "::", "192.168.1.5", "localhost.", "127.0.0.1x", "[::1", "", "::2"})
        EXPECT_FALSE(is_loopback_host(text)) << text;
}

// Sets a target for every kind, Dynamic included, so that a test can check that validation drops
// it.
host::ForwardFields fields(ForwardKind kind, std::string bind_host, std::uint16_t bind_port, std::string target_host,
                           std::uint16_t target_port, std::string name = {})
{
    host::ForwardFields f;
    f.host_id = 1;
    f.kind = kind;
    f.bind_host = std::move(bind_host);
    f.bind_port = bind_port;
    f.target = host::ForwardTarget{std::move(target_host), target_port};
    f.name = std::move(name);
    return f;
}

TEST(ForwardInputs, ValidationReportsTheFirstFailureInOrder)
{
    // The checks run in the order bind host, bind port, target host, target port. Three of the
    // rows break later rules too: "target_host" also has port 0, yet only the host is reported.
    // Swapping two checks would therefore show up here.
    const struct {
        const char* name;
        host::ForwardFields input;
        ForwardFormError want;
    } cases[] = {
        {"everything_wrong", fields(ForwardKind::Local, "a b", 0, "", 0), ForwardFormError::BindHost},
        {"bind_empty", fields(ForwardKind::Local, "  ", 80, "db", 1), ForwardFormError::BindHost},
        {"bind_port", fields(ForwardKind::Local, "127.0.0.1", 0, "", 0), ForwardFormError::BindPort},
        {"target_host", fields(ForwardKind::Remote, "0.0.0.0", 80, "my db", 0), ForwardFormError::TargetHost},
        {"target_port", fields(ForwardKind::Local, "127.0.0.1", 80, "db", 0), ForwardFormError::TargetPort},
    };
    for (const auto& c : cases) {
        const auto result = validate_forward_fields(c.input);
        // The result must hold an error before error() is read, so a wrongly accepted input ends
        // the test here.
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.want) << c.name;
    }
    // fields() always sets host_id, so no case above leads to NoHost; its text is checked by
    // itself.
    EXPECT_EQ(forward_form_error_text(ForwardFormError::BindPort), "监听端口应为 1–65535 的数字");
    EXPECT_EQ(forward_form_error_text(ForwardFormError::NoHost), "请选择端口转发经由的主机");
}

TEST(ForwardInputs, ValidationTrimsAndDropsTheTargetOfADynamicForward)
{
    // The name of two blanks is stored as empty, so the list will fall back to the summary for it.
    const auto saved = validate_forward_fields(fields(ForwardKind::Local, " 192.168.1.10 ", 443, " db ", 5432, "  "));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->bind_host, "192.168.1.10");
    EXPECT_EQ(saved->target->host, "db");
    EXPECT_EQ(saved->name, "");
    // This target would be refused for a local forward, with a space in the host and port 0. A
    // dynamic forward is accepted all the same and loses the target.
    const auto dynamic = validate_forward_fields(fields(ForwardKind::Dynamic, "127.0.0.1", 1080, "bad host", 0));
    ASSERT_TRUE(dynamic.has_value());
    EXPECT_FALSE(dynamic->target.has_value());
}

TEST(ForwardNotes, AddressPortAndRunningNotesInOrder)
{
    using Notes = std::vector<std::string>;
    EXPECT_EQ(forward_notes(ForwardKind::Local, "127.0.0.1", "", false), Notes{});
    EXPECT_EQ(forward_notes(ForwardKind::Local, "127.0.0.1", "80", false),
              Notes{"1024 以下的端口通常需要管理员权限才能监听。"});
    // A remote forward listens on the server, so both notes speak of the server. The address note
    // comes before the port note.
    const Notes remote = forward_notes(ForwardKind::Remote, "0.0.0.0", "22", false);
    ASSERT_EQ(remote.size(), 2u);
    EXPECT_TRUE(remote[0].starts_with("服务器的 sshd_config 需设置 GatewayPorts clientspecified 或 yes"));
    EXPECT_EQ(remote[1], "服务器上 1024 以下的端口需要以 root 登录才能监听。");
    // 1024 is the first port without a note. "0" and "abc" are not valid ports, so they bring no
    // note either.
    for (const char* port : {"0", "1024", "abc"})
        EXPECT_EQ(forward_notes(ForwardKind::Local, "localhost", port, false), Notes{}) << port;
    // 1023 is the last port with a note, and "+80" shows that the text goes through the same
    // reading as a typed port.
    for (const char* port : {"1023", "+80"})
        EXPECT_EQ(forward_notes(ForwardKind::Dynamic, "::1", port, false).size(), 1u) << port;
    // A blank host gives no warning, although is_loopback_host says false for empty text. Port
    // 8080 keeps the port note out of these checks.
    for (const char* host : {"LOCALHOST", "127.1.2.3", "::1", "[::1]", "   "})
        EXPECT_EQ(forward_notes(ForwardKind::Local, host, "8080", false), Notes{}) << host;
    for (const char* host : {"0.0.0.0", "::", "192.168.1.5"})
        EXPECT_EQ(forward_notes(ForwardKind::Local, host, "8080", false),
                  Notes{"监听地址不是本机回环地址，同一网络中的其他设备也能使用这个转发。"})
            << host;
    // Loopback address and high port give no notes of their own, so the one left comes from the
    // running flag.
    EXPECT_EQ(forward_notes(ForwardKind::Dynamic, "127.0.0.1", "1080", true),
              Notes{"这条转发正在运行，改动监听或目标后会按新设置重新启动。"});
}

TEST(ForwardDiagramRules, DotsAlongTheCycle)
{
    // The dots at 0.05 and 0.35 mirror each other around 0.2: their left edges, 0.0264 and 0.8236,
    // add up to 0.85, and both have half of the full opacity. At 0.2 and 0.6 the dot is midway, at
    // 0.85 × 0.5 = 0.425.
    const struct {
        double p;
        bool tunnel;
        double left;  // of the holder's width
        double opacity;
    } cases[] = {
        {0.05, true, 0.0264, 0.425}, {0.2, true, 0.425, 0.85}, {0.35, true, 0.8236, 0.425}, {0.6, false, 0.425, 0.85},
    };
    for (const auto& c : cases) {
        const FlowDots dots = flow_dots(c.p);
        // Only one of the two dots may be visible at a time, so each case also checks that the
        // other is hidden.
        const FlowDot& shown = c.tunnel ? dots.tunnel : dots.plain;
        const FlowDot& other = c.tunnel ? dots.plain : dots.tunnel;
        EXPECT_TRUE(shown.visible) << c.p;
        EXPECT_FALSE(other.visible) << c.p;
        // A position runs from 0 to 1, and 0.85 scales it to a share of the holder's width.
        EXPECT_NEAR(0.85 * shown.position, c.left, 5e-4) << c.p;
        EXPECT_NEAR(shown.opacity, c.opacity, 5e-4) << c.p;
    }
    // From 0.8 to the end of the cycle neither dot is drawn.
    for (double p : {0.8, 0.9, 0.999}) {
        EXPECT_FALSE(flow_dots(p).tunnel.visible) << p;
        EXPECT_FALSE(flow_dots(p).plain.visible) << p;
    }
    // These three fixed points put a dot at the start, the end and the exact middle of its way;
    // the 0.425 above rests on the last one.
    EXPECT_NEAR(ease_in_out(0.0), 0.0, 1e-9);
    EXPECT_NEAR(ease_in_out(1.0), 1.0, 1e-9);
    EXPECT_NEAR(ease_in_out(0.5), 0.5, 1e-6);
}

TEST(ForwardDiagramRules, NodesPerKind)
{
    // The nodes stand in the order of the route: where the tunnel is entered, who passes the
    // traffic on, and the target.
    const auto local = route_nodes(ForwardKind::Local, "127.0.0.1:8080", "db:5432");
    EXPECT_EQ(route_accessible_name(local), "本机 → SSH 服务器 → 目标服务");
    EXPECT_EQ(local[0].detail, "监听 127.0.0.1:8080");
    EXPECT_EQ(local[2].detail, "db:5432");
    EXPECT_EQ(local[0].caption, "隧道入口");
    EXPECT_EQ(local[2].caption, "目标");

    // For a remote forward the first two nodes change places: the server listens and the local
    // machine connects to the target.
    const auto remote = route_nodes(ForwardKind::Remote, "0.0.0.0:9000", "localhost:3000");
    EXPECT_EQ(route_accessible_name(remote), "SSH 服务器 → 本机 → 目标服务");
    EXPECT_EQ(remote[0].role, NodeRole::SshServer);
    EXPECT_EQ(remote[1].detail, "代为连接目标");
    EXPECT_EQ(remote[1].role, NodeRole::LocalMachine);

    // The target text passed in must not appear, since with SOCKS the application names the
    // destination for each connection.
    const auto dynamic = route_nodes(ForwardKind::Dynamic, "127.0.0.1:1080", "hidden:1");
    EXPECT_EQ(route_accessible_name(dynamic), "本机 → SSH 服务器 → 任意地址");
    EXPECT_EQ(dynamic[0].detail, "SOCKS 127.0.0.1:1080");
    EXPECT_EQ(dynamic[2].detail, "由应用指定");
    EXPECT_EQ(dynamic[2].role, NodeRole::AnyAddress);

    // Empty texts are passed through, leaving the bare prefix with its trailing space. The
    // ellipsis for blank input comes from endpoint_text, not from here.
    const auto empty = route_nodes(ForwardKind::Local, "", "");
    EXPECT_EQ(empty[0].detail, "监听 ");
    EXPECT_EQ(empty[2].detail, "");
}

}  // namespace
}  // namespace quorvex::forward
