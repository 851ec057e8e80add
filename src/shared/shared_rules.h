#pragma once

// The pure rules behind the shared widgets: texts, colour bands, the host
// mark's initial and foreground, the close-tabs selection, the address-is-IP
// test, the rename commit rule and the jump-host search. No widgets here, so
// the rules are testable and reusable on their own. Any thread.

#include "host/records.h"
#include "ui/actions.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorvex::shared {

// ---- Latency label
struct LatencyDuration {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};
enum class LatencyBand { Success, Warning, Danger };
// Absent: the last probe got no reply.
LatencyBand latency_band(std::optional<LatencyDuration> latency);
// "42 ms" (whole milliseconds, exact for any duration) or "超时".
QString latency_text(std::optional<LatencyDuration> latency);

// ---- Host mark
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
std::string_view os_display_name(std::optional<host::OsKind> kind); // "未探测到系统" for none (the source text)
std::string_view os_icon_path(host::OsKind kind);
std::optional<Rgb> os_brand_color(host::OsKind kind); // none for AlmaLinux and macOS
// Black or white by the brand colour's relative luminance; none for
// AlmaLinux, macOS and numbers outside 0..19.
std::optional<Rgb> os_mark_foreground(int kind_number);
// Black on a background whose relative luminance is above 0.5, else white:
// the host mark's rule, for any solid background.
Rgb contrast_foreground(Rgb background);
// Relative luminance (sRGB channels made linear, weighted 0.2126, 0.7152, 0.0722).
double relative_luminance(Rgb color);
// The first character of `name` in upper case (full mapping from U+00B5 up,
// so ß gives "SS"); empty for an empty name.
QString host_initial(const QString& name);

// ---- Centre-tab menus
using CloseTabsMode = ui::CloseScope; // Left 0, Right 1, Others 2, All 3
// Positions meant by a mode in a tab bar of `count` tabs, ascending.
std::vector<std::size_t> close_tabs_selection(CloseTabsMode mode, std::size_t count, std::size_t position);
// Trimmed, one enclosing pair of [ ] removed, then a complete IPv4 or IPv6 literal.
bool address_is_ip(std::string_view address);

// ---- Rename-tab dialog
// The custom title to store for the text typed: none when blank or equal to
// the default title (byte for byte), else the trimmed text.
std::optional<QString> rename_commit_title(const QString& typed, const QString& default_title);

// ---- Jump-host picker
struct JumpHost {
    QString name;
    QString detail; // "address:port"
    host::HostId host_id = 0;
};
JumpHost make_jump_host(const host::HostRecord& host);
QString jump_host_title(const JumpHost& item); // "name（detail）"
// The items whose lower-cased title contains the lower-cased query, in order.
std::vector<JumpHost> search_jump_hosts(const std::vector<JumpHost>& offered, const QString& query);

} // namespace quorvex::shared
