/*
 * Turns forward records and their run states into what the list and the dialog display, and checks
 * what the dialog takes in. For the list, visible_forward_rows() prepares the query once, filters
 * the store's forwards with it and builds a row from each match; status_line() and
 * status_indicator() then reduce the run state to text, tone and icon. For the dialog,
 * parse_port() and normalize_host() read single inputs, validate_forward_fields() settles the
 * whole set, and endpoint_text() and forward_notes() work on the text as typed. Nothing is kept
 * between calls; the store and the manager are only read.
 */
#include "forward/forward_rules.h"

#include "core/text.h"
#include "forward/endpoint.h"
#include "forward/manager.h"
#include "host/host_tree.h"
#include "host/store.h"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cmath>

namespace quorvex::forward {
namespace {

constexpr std::string_view kSeparator = " · ";

// Compares the range directly: std::isdigit follows the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string bind_text(const host::ForwardRecord& forward)
{
    if (forward.bind_host == "127.0.0.1")
        return std::to_string(forward.bind_port);
    return format_host_port({forward.bind_host, forward.bind_port});
}

bool contains(const std::string& haystack, std::string_view needle)
{
    return haystack.find(needle) != std::string::npos;
}

std::string join(std::initializer_list<std::string_view> parts)
{
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty())
            out += kSeparator;
        out += part;
    }
    return out;
}

}  // namespace

std::string forward_summary(const host::ForwardRecord& forward)
{
    const std::string bind = bind_text(forward);
    // A record without a target reads as SOCKS whatever its kind, so the target is set wherever it
    // is dereferenced below.
    if (forward.kind == host::ForwardKind::Dynamic || !forward.target)
        return "SOCKS " + bind;
    const std::string target = format_host_port({forward.target->host, forward.target->port});
    const char* arrow = forward.kind == host::ForwardKind::Local ? " → " : " ← ";
    return bind + arrow + target;
}

// The name is not trimmed here. validate_forward_fields() does that, so a name of spaces that
// passed through it is empty and gives way to the summary.
std::string forward_display_name(const host::ForwardRecord& forward)
{
    return forward.name.empty() ? forward_summary(forward) : forward.name;
}

std::string forward_kind_label(host::ForwardKind kind)
{
    switch (kind) {
    case host::ForwardKind::Local:
        return ModelText::tr("本地转发");
    case host::ForwardKind::Remote:
        return ModelText::tr("远程转发");
    case host::ForwardKind::Dynamic:
        return ModelText::tr("动态转发");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new kind lacks its label.
    return ModelText::tr("本地转发");
}

bool is_active(const ForwardStatus& status)
{
    return std::holds_alternative<status::Connecting>(status) || std::holds_alternative<status::Running>(status) ||
           std::holds_alternative<status::Reconnecting>(status);
}

std::string prepare_forward_query(std::string_view query) { return host::fold_case(host::trim_query(query)); }

// Looks in one text at a time, so a query cannot match across two of them. The query must come
// from prepare_forward_query(): the texts are lower-cased here, and a capital left in the query
// would find nothing.
bool forward_matches_prepared(const host::ForwardRecord& forward, std::string_view host_name,
                              std::string_view prepared_query)
{
    if (prepared_query.empty())
        return true;
    return contains(host::fold_case(forward.name), prepared_query) ||
           contains(host::fold_case(forward_summary(forward)), prepared_query) ||
           contains(host::fold_case(forward_kind_label(forward.kind)), prepared_query) ||
           contains(host::fold_case(host_name), prepared_query);
}

// Holds the same four texts as forward_matches_prepared(); a text added to one belongs in the
// other too, or the two searches disagree. The separator keeps a match from running over a border:
// name "web" before summary "8080 → …" is not found by "web8080".
std::string forward_search_text(const host::ForwardRecord& forward, std::string_view host_name)
{
    return host::fold_case(forward.name) + '\x1f' + host::fold_case(forward_summary(forward)) + '\x1f' +
           host::fold_case(forward_kind_label(forward.kind)) + '\x1f' + host::fold_case(host_name);
}

bool forward_matches_query(const host::ForwardRecord& forward, std::string_view host_name, std::string_view query)
{
    return forward_matches_prepared(forward, host_name, prepare_forward_query(query));
}

std::string forward_host_name(const host::HostStore& store, const host::ForwardRecord& forward)
{
    const host::HostRecord* host = store.find_host(forward.host_id);
    return host ? host->name : std::string();
}

ForwardRow make_forward_row(const host::ForwardRecord& forward, std::string_view host_name,
                            const ForwardManager& manager)
{
    ForwardRow row;
    row.title = forward_display_name(forward);
    const std::string kind = forward_kind_label(forward.kind);
    // An unnamed forward already has its summary as the title, so the subtitle leaves it out.
    row.subtitle = forward.name.empty() ? join({kind, host_name}) : join({kind, forward_summary(forward), host_name});
    row.notice = manager.notice(forward.id);
    row.status = manager.status(forward.id);
    row.id = forward.id;
    row.kind = forward.kind;
    return row;
}

std::vector<ForwardRow> visible_forward_rows(const host::HostStore& store, const ForwardManager& manager,
                                             std::string_view query)
{
    const std::string prepared = prepare_forward_query(query);
    std::vector<ForwardRow> rows;
    for (const host::ForwardRecord& forward : store.forwards()) {
        const std::string host_name = forward_host_name(store, forward);
        if (forward_matches_prepared(forward, host_name, prepared))
            rows.push_back(make_forward_row(forward, host_name, manager));
    }
    return rows;
}

// The order of the tests is the priority: a failure's own text wins over everything, then the
// reconnecting text, then a notice, and the subtitle is what remains.
StatusLine status_line(const ForwardStatus& s, const std::optional<std::string>& notice, const std::string& subtitle)
{
    if (const auto* failed = std::get_if<status::Failed>(&s))
        return {failed->text, TextTone::Danger, true};
    if (std::holds_alternative<status::Reconnecting>(s))
        return {forward_status_text(s), TextTone::Warning, true};
    // A notice counts only while connecting or running. A stopped forward falls through to its
    // subtitle even if a notice is set.
    const bool serving = std::holds_alternative<status::Connecting>(s) || std::holds_alternative<status::Running>(s);
    if (serving && notice)
        return {*notice, TextTone::Warning, true};
    return {subtitle, TextTone::Muted, false};
}

StatusLine status_line(const ForwardRow& row) { return status_line(row.status, row.notice, row.subtitle); }

StatusIndicator status_indicator(const ForwardStatus& s)
{
    if (std::holds_alternative<status::Connecting>(s))
        return StatusIndicator::Spinner;
    if (std::holds_alternative<status::Reconnecting>(s))
        return StatusIndicator::WarningSpinner;
    if (std::holds_alternative<status::Running>(s))
        return StatusIndicator::Check;
    if (std::holds_alternative<status::Failed>(s))
        return StatusIndicator::Alert;
    return StatusIndicator::None;
}

std::optional<std::uint64_t> shown_connection_count(const ForwardStatus& s)
{
    const auto* running = std::get_if<status::Running>(&s);
    if (!running || running->connections == 0)
        return std::nullopt;
    return running->connections;
}

QColor selection_colour(const QColor& sidebar, const QColor& list_hover)
{
    const QColor base = sidebar.toRgb();
    const QColor overlay = list_hover.toRgb();
    QColor blend;
    // The two ends are handled apart from the mix: an opaque hover colour replaces the sidebar's,
    // and a fully transparent one leaves it, in which case the lightness step below changes
    // nothing.
    const qreal alpha = overlay.alphaF();
    if (alpha >= 1.0) {
        blend = overlay;
    } else if (alpha <= 0.0) {
        blend = base;
    } else {
        const auto mix = [alpha](qreal over, qreal under) { return over * alpha + under * (1.0 - alpha); };
        blend = QColor::fromRgbF(static_cast<float>(mix(overlay.redF(), base.redF())),
                                 static_cast<float>(mix(overlay.greenF(), base.greenF())),
                                 static_cast<float>(mix(overlay.blueF(), base.blueF())));
    }
    const QColor blend_hsl = blend.toHsl();
    const qreal base_lightness = base.toHsl().lightnessF();
    // Stretches the distance from the sidebar and keeps its sign, so a lighter hover gives a still
    // lighter selection and a darker one a darker. With a sidebar at 0.10 and a blend at 0.12 the
    // result is 0.10 + 3 × 0.02 = 0.16; the clamp holds it in range near black and white.
    const qreal lightness = std::clamp(base_lightness + 3.0 * (blend_hsl.lightnessF() - base_lightness), 0.0, 1.0);
    return QColor::fromHslF(blend_hsl.hslHueF(), blend_hsl.hslSaturationF(), static_cast<float>(lightness), 1.0f)
        .toRgb();
}

// Does not know the query: any stored forward yields NoMatch, so the answer has meaning only once
// the list has come out empty.
EmptyState empty_state(const host::HostStore& store)
{
    if (!store.forwards().empty())
        return EmptyState::NoMatch;
    return store.hosts().empty() ? EmptyState::NoHosts : EmptyState::NoForwards;
}

std::optional<std::uint16_t> parse_port(std::string_view text)
{
    const std::string trimmed = host::trim_query(text);
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // Also refuses a lone "+" and a second sign, since only one was removed.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_ascii_digit))
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked at every digit, so value is at most 65535 before the next multiplication and
        // cannot overflow however long the input is. "65536" fails on its last digit, while
        // "+0080" gives 80.
        if (value > 65535)
            return std::nullopt;
    }
    if (value == 0)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::string> normalize_host(std::string_view text)
{
    std::string trimmed = host::trim_query(text);
    if (trimmed.empty() || contains_unicode_space(trimmed))
        return std::nullopt;
    return trimmed;
}

std::string endpoint_text(std::string_view host_text, std::string_view port_text)
{
    const std::string host = host::trim_query(host_text);
    const std::string port = host::trim_query(port_text);
    const std::string shown_port = port.empty() ? std::string("…") : port;
    if (host.empty())
        return "…:" + shown_port;
    // A colon inside the host marks IPv6, whose own colons would run into the port: "::1" with no
    // port becomes "[::1]:…". A host typed with its bracket is not wrapped twice.
    if (host.find(':') != std::string::npos && !host.starts_with('['))
        return "[" + host + "]:" + shown_port;
    return host + ":" + shown_port;
}

bool is_loopback_host(std::string_view text)
{
    std::string host = host::trim_query(text);
    // inet_pton takes no brackets, so they come off before the address tests.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
        return std::equal(std::begin(v6.s6_addr), std::end(v6.s6_addr), std::begin(loopback.s6_addr));
    }
    return false;
}

std::string forward_form_error_text(ForwardFormError error)
{
    switch (error) {
    case ForwardFormError::NoHost:
        return ModelText::tr("请选择端口转发经由的主机");
    case ForwardFormError::BindHost:
        return ModelText::tr("请输入监听地址，地址中不能有空格");
    case ForwardFormError::BindPort:
        return ModelText::tr("监听端口应为 1–65535 的数字");
    case ForwardFormError::TargetHost:
        return ModelText::tr("请输入目标地址，地址中不能有空格");
    case ForwardFormError::TargetPort:
        return ModelText::tr("目标端口应为 1–65535 的数字");
    case ForwardFormError::HostGone:
        return ModelText::tr("所选主机已不存在，请重新选择");
    case ForwardFormError::ForwardGone:
        return ModelText::tr("这条端口转发已被删除");
    }
    return "";
}

// Works on its own copy and stops at the first refusal, so the order of the checks decides which
// error the user sees. The errors about a missing or deleted host or forward are not raised here.
std::expected<host::ForwardFields, ForwardFormError> validate_forward_fields(host::ForwardFields fields)
{
    fields.name = host::trim_query(fields.name);
    std::optional<std::string> bind = normalize_host(fields.bind_host);
    if (!bind)
        return std::unexpected(ForwardFormError::BindHost);
    fields.bind_host = std::move(*bind);
    if (fields.bind_port == 0)
        return std::unexpected(ForwardFormError::BindPort);
    // Returns before the target checks, so a target left over from another kind cannot block a
    // dynamic forward.
    if (fields.kind == host::ForwardKind::Dynamic) {
        fields.target.reset();
        return fields;
    }
    // A missing target and an unusable target host end in the same error; past that test
    // fields.target is known to be set.
    std::optional<std::string> target = fields.target ? normalize_host(fields.target->host) : std::nullopt;
    if (!target)
        return std::unexpected(ForwardFormError::TargetHost);
    fields.target->host = std::move(*target);
    if (fields.target->port == 0)
        return std::unexpected(ForwardFormError::TargetPort);
    return fields;
}

std::vector<std::string> forward_notes(host::ForwardKind kind, std::string_view bind_host,
                                       std::string_view bind_port, bool running)
{
    const bool remote = kind == host::ForwardKind::Remote;
    std::vector<std::string> notes;
    // An empty address gives no note, as there is nothing to judge yet.
    if (!host::trim_query(bind_host).empty() && !is_loopback_host(bind_host))
        notes.emplace_back(remote ? ModelText::tr("服务器的 sshd_config 需设置 GatewayPorts clientspecified 或 yes，其他机器才连得上；"
                                                  "默认是 no，这时转发照常运行，但只监听服务器自己的 127.0.0.1。")
                                  : ModelText::tr("监听地址不是本机回环地址，同一网络中的其他设备也能使用这个转发。"));
    // A port that does not parse gives no note here; refusing it is left to validation.
    const std::optional<std::uint16_t> port = parse_port(bind_port);
    if (port && *port < 1024)
        notes.emplace_back(remote ? ModelText::tr("服务器上 1024 以下的端口需要以 root 登录才能监听。")
                                  : ModelText::tr("1024 以下的端口通常需要管理员权限才能监听。"));
    if (running)
        notes.emplace_back(ModelText::tr("这条转发正在运行，改动监听或目标后会按新设置重新启动。"));
    return notes;
}

double ease_in_out(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    // x(t) = 3(1-t)²t·0.42 + 3(1-t)t²·0.58 + t³ rises monotonically: bisect for t.
    const auto bezier = [](double t, double p1, double p2) {
        const double u = 1.0 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    // Each halving keeps the t whose curve x equals the input between low and high; 40 of them
    // narrow it to about 1e-12. An input of 0.5 meets t = 0.5 on the first step.
    double low = 0.0, high = 1.0, t = x;
    for (int i = 0; i < 40; ++i) {
        t = (low + high) / 2;
        if (bezier(t, 0.42, 0.58) < x)
            low = t;
        else
            high = t;
    }
    // The same t on the y axis, whose control points are 0 and 1.
    return bezier(t, 0.0, 1.0);
}

FlowDots flow_dots(double p)
{
    FlowDots dots;
    const auto dot = [](double u) {
        FlowDot d;
        d.visible = true;
        d.position = ease_in_out(u);
        // Fades in over the first quarter of the run and out over the last: u = 0.125 gives 4u =
        // 0.5 and opacity 0.425, and from u = 0.25 to 0.75 it stays at 0.85.
        d.opacity = 0.85 * ease_in_out(std::clamp(std::min(4 * u, 4 * (1 - u)), 0.0, 1.0));
        return d;
    };
    // The dots take turns, each stretched to its own 0..1 run: p = 0.6 puts the plain dot at u =
    // 0.5, halfway. From 0.8 on neither is visible, a pause before the cycle repeats.
    if (p < 0.4)
        dots.tunnel = dot(p / 0.4);
    else if (p < 0.8)
        dots.plain = dot((p - 0.4) / 0.4);
    return dots;
}

}  // namespace quorvex::forward
