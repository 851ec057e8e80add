#pragma once

// The rules behind the forward list and the forward dialog, kept apart from
// the widgets so they can be read and tested on their own: how a forward is
// summarised and named, which forwards a search shows, what each row's
// status line and indicator are, how the dialog reads and checks its
// inputs, which notes it shows, and where the route diagram's dots are.
// Pure functions; any thread.

#include "forward/messages.h"
#include "host/records.h"

#include <QColor>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::host {
class HostStore;
}

namespace quorvex::forward {

class ForwardManager;

// ---- Words for a forward

// "8080 → 10.0.0.5:5432", "0.0.0.0:9000 ← 127.0.0.1:3000", "SOCKS 1080". A
// bind host of exactly "127.0.0.1" shows the bare port.
std::string forward_summary(const host::ForwardRecord& forward);
// The name when it is not empty (spaces count), else the summary.
std::string forward_display_name(const host::ForwardRecord& forward);
// "本地转发", "远程转发", "动态转发".
std::string forward_kind_label(host::ForwardKind kind);
// Connecting, Running and Reconnecting; Stopped and Failed are not.
bool is_active(const ForwardStatus& status);

// ---- The list

// The query as the search compares it: trimmed, then lower-cased.
std::string prepare_forward_query(std::string_view query);
// Name, summary, kind label or host name contains the prepared query
// (an empty one matches everything).
bool forward_matches_prepared(const host::ForwardRecord& forward, std::string_view host_name,
                              std::string_view prepared_query);
bool forward_matches_query(const host::ForwardRecord& forward, std::string_view host_name, std::string_view query);
// The four lower-cased texts a search looks at, joined by U+001F (which no
// prepared query holds), for matching many keystrokes without folding again.
std::string forward_search_text(const host::ForwardRecord& forward, std::string_view host_name);

// What one row of the list shows.
struct ForwardRow {
    std::string title;     // forward_display_name
    std::string subtitle;  // kind · summary · host, or kind · host for an unnamed forward
    std::optional<std::string> notice;
    ForwardStatus status;
    host::ForwardId id = 0;
    host::ForwardKind kind = host::ForwardKind::Local;
};

// The row of one forward, with its run state from `manager`.
ForwardRow make_forward_row(const host::ForwardRecord& forward, std::string_view host_name,
                            const ForwardManager& manager);
// The store's forwards that the query shows, in store order.
std::vector<ForwardRow> visible_forward_rows(const host::HostStore& store, const ForwardManager& manager,
                                             std::string_view query);
// The name of the forward's host; empty when the host is gone.
std::string forward_host_name(const host::HostStore& store, const host::ForwardRecord& forward);

enum class TextTone : std::uint8_t { Muted, Warning, Danger };

// The second line of a row.
struct StatusLine {
    std::string text;
    TextTone tone = TextTone::Muted;
    bool wraps = false;  // otherwise one line cut with an ellipsis
};
StatusLine status_line(const ForwardRow& row);
StatusLine status_line(const ForwardStatus& status, const std::optional<std::string>& notice,
                       const std::string& subtitle);

enum class StatusIndicator : std::uint8_t { None, Spinner, WarningSpinner, Check, Alert };
StatusIndicator status_indicator(const ForwardStatus& status);
// The open-connection count shown before the indicator; none below one.
std::optional<std::uint64_t> shown_connection_count(const ForwardStatus& status);

// The selected row's background: the hover colour over the sidebar's,
// three times as far from the sidebar's lightness, opaque.
QColor selection_colour(const QColor& sidebar, const QColor& list_hover);

// The empty state of the list, chosen on the store's lists.
enum class EmptyState : std::uint8_t { NoMatch, NoForwards, NoHosts };
EmptyState empty_state(const host::HostStore& store);

// ---- The dialog

// 1 to 65535, after trimming; one leading "+" and leading zeros allowed.
std::optional<std::uint16_t> parse_port(std::string_view text);
// Trimmed, not empty and without white space inside.
std::optional<std::string> normalize_host(std::string_view text);
// Host and port as typed, "…" for an empty one, brackets around a bare IPv6 host.
std::string endpoint_text(std::string_view host, std::string_view port);
// localhost (any case), 127.x.x.x, ::1 or [::1].
bool is_loopback_host(std::string_view text);

// The refusals of the dialog, in the order they are checked.
enum class ForwardFormError : std::uint8_t {
    NoHost,
    BindHost,
    BindPort,
    TargetHost,
    TargetPort,
    HostGone,
    ForwardGone,
};
std::string forward_form_error_text(ForwardFormError error);

// Trims the name and checks the endpoints; a dynamic forward loses its
// target. Ports of 0 stand for inputs that did not parse.
std::expected<host::ForwardFields, ForwardFormError> validate_forward_fields(host::ForwardFields fields);

// The notes under the form: a listener other machines can reach, a
// privileged port, a running forward that will restart.
std::vector<std::string> forward_notes(host::ForwardKind kind, std::string_view bind_host,
                                       std::string_view bind_port, bool running);

// ---- The route diagram

struct FlowDot {
    bool visible = false;
    double position = 0;  // 0..1 along the line; the dot's left edge sits at 0.85 × position
    double opacity = 0;
};
struct FlowDots {
    FlowDot tunnel;
    FlowDot plain;
};
// The dots at progress p (0..1) of the 3.6 s cycle.
FlowDots flow_dots(double p);
// The ease-in-out curve, cubic Bézier (0.42, 0), (0.58, 1).
double ease_in_out(double x);

}  // namespace quorvex::forward
