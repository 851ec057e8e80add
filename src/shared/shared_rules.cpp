/*
 * Turns plain values (latencies, system kinds, colours, names, tab positions, typed addresses)
 * into the texts, colours and selections that widgets show. The functions keep no state and depend
 * only on their arguments, apart from the translated texts. The system functions read one constant
 * table indexed by the kind's number, and a mark's foreground goes from that table through the
 * luminance to black or white. Jump hosts are made from host records, and the search matches
 * against the same title that is displayed.
 */
#include "shared/shared_rules.h"

#include "core/text.h"
#include "ui/text.h"

#include <QList>

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <array>
#include <cmath>
#include <string>

namespace quorvex::shared {
namespace {

// A row without a brand colour has no mark foreground either.
struct OsKindRow {
    std::string_view icon;
    std::optional<Rgb> brand;
};

// The position is the key: each row must stand at the numeric value of its host::OsKind, so a new
// kind needs its row at that same number.
constexpr std::array<OsKindRow, 20> kOsKinds = {{
    {"icons/os/ubuntu.svg", Rgb{0xE9, 0x54, 0x20}},
    {"icons/os/debian.svg", Rgb{0xA8, 0x1D, 0x33}},
    {"icons/os/fedora.svg", Rgb{0x51, 0xA2, 0xDA}},
    {"icons/os/redhat.svg", Rgb{0xEE, 0x00, 0x00}},
    {"icons/os/centos.svg", Rgb{0x26, 0x25, 0x77}},
    {"icons/os/rockylinux.svg", Rgb{0x10, 0xB9, 0x81}},
    {"icons/os/almalinux.svg", std::nullopt},
    {"icons/os/archlinux.svg", Rgb{0x17, 0x93, 0xD1}},
    {"icons/os/alpinelinux.svg", Rgb{0x0D, 0x59, 0x7F}},
    {"icons/os/opensuse.svg", Rgb{0x73, 0xBA, 0x25}},
    {"icons/os/gentoo.svg", Rgb{0x54, 0x48, 0x7A}},
    {"icons/os/kalilinux.svg", Rgb{0x55, 0x7C, 0x94}},
    {"icons/os/manjaro.svg", Rgb{0x35, 0xBF, 0xA4}},
    {"icons/os/raspberrypi.svg", Rgb{0xA2, 0x28, 0x46}},
    {"icons/os/linux.svg", Rgb{0xFC, 0xC6, 0x24}},
    {"icons/os/apple.svg", std::nullopt},
    {"icons/os/windows.svg", Rgb{0x00, 0x78, 0xD4}},
    {"icons/os/freebsd.svg", Rgb{0xAB, 0x2B, 0x28}},
    {"icons/os/openbsd.svg", Rgb{0xF2, 0xCA, 0x30}},
    {"icons/os/netbsd.svg", Rgb{0xFF, 0x66, 0x00}},
}};

const OsKindRow& row(host::OsKind kind)
{
    // at() throws std::out_of_range for a kind beyond the table; os_icon_path relies on this,
    // while os_brand_color checks the range first.
    return kOsKinds.at(static_cast<std::size_t>(kind));
}

double linear_channel(std::uint8_t channel)
{
    const double c = channel / 255.0;
    // Channels 0 to 10 take the straight part (10 / 255 is about 0.0392), 11 and up the power
    // curve; 0 gives 0 and 255 gives 1.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

LatencyBand latency_band(std::optional<LatencyDuration> latency)
{
    // Whole seconds are ruled out first, as the nanoseconds alone would put 1 s + 0 ns into
    // Success.
    if (!latency || latency->seconds >= 1)
        return LatencyBand::Danger;
    if (latency->nanoseconds < 100'000'000u)
        return LatencyBand::Success;
    // Exactly 200 ms is still Warning; one nanosecond more is Danger. At the lower limit, exactly
    // 100 ms is already Warning.
    if (latency->nanoseconds < 200'000'001u)
        return LatencyBand::Warning;
    return LatencyBand::Danger;
}

QString latency_text(std::optional<LatencyDuration> latency)
{
    if (!latency)
        return Quorvex::tr("超时");
    // 128 bits: u64 seconds times 1000 does not fit 64.
    unsigned __int128 ms = static_cast<unsigned __int128>(latency->seconds) * 1000u + latency->nanoseconds / 1'000'000u;
    // The digits are made by hand, lowest first, each put in front of the last. 2 s and
    // 345,678,901 ns give 2345: the rest is cut off, not rounded.
    std::string digits;
    // The body runs at least once, so a latency under 1 ms reads "0 ms" rather than having no
    // digit.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(ms % 10)));
        ms /= 10;
    } while (ms != 0);
    return QString::fromStdString(digits) + QStringLiteral(" ms");
}

std::string_view os_display_name(std::optional<host::OsKind> kind)
{
    // The macro only marks the text for translation and returns it untranslated. A kind beyond the
    // table reads like an absent one.
    if (!kind || static_cast<std::size_t>(*kind) >= kOsKinds.size())
        return QT_TRANSLATE_NOOP("Quorvex", "未探测到系统");
    return host::os_kind_display_name(*kind);
}

std::string_view os_icon_path(host::OsKind kind)
{
    return row(kind).icon;
}

std::optional<Rgb> os_brand_color(host::OsKind kind)
{
    if (static_cast<std::size_t>(kind) >= kOsKinds.size())
        return std::nullopt;
    return row(kind).brand;
}

std::optional<Rgb> os_mark_foreground(int kind_number)
{
    // The negative test comes before the cast, which would turn -1 into a huge index.
    if (kind_number < 0 || kind_number >= static_cast<int>(kOsKinds.size()))
        return std::nullopt;
    const auto brand = kOsKinds[static_cast<std::size_t>(kind_number)].brand;
    if (!brand)
        return std::nullopt;
    return contrast_foreground(*brand);
}

double relative_luminance(Rgb color)
{
    // The weights add up to 1, so black gives 0 and white 1.
    return 0.2126 * linear_channel(color.r) + 0.7152 * linear_channel(color.g) + 0.0722 * linear_channel(color.b);
}

Rgb contrast_foreground(Rgb background)
{
    // Ubuntu's orange has a luminance of about 0.24 and gets white; the yellow of linux.svg, about
    // 0.61, gets black.
    return relative_luminance(background) > 0.5 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
}

QString host_initial(const QString& name)
{
    if (name.isEmpty())
        return {};
    // Taken as UTF-32, so a character stored as a surrogate pair is not cut in half.
    const char32_t first = name.toUcs4().front();
    if (first >= U'a' && first <= U'z')
        return QString(QChar(static_cast<char16_t>(first - U'a' + U'A')));
    const QString character = QString::fromUcs4(&first, 1);
    if (first < 0xB5)
        return character;
    return character.toUpper(); // full mapping: one character may become several
}

// With 5 tabs and position 2, Left gives 0 and 1, Right 3 and 4, Others 0, 1, 3 and 4. All ignores
// the position.
std::vector<std::size_t> close_tabs_selection(CloseTabsMode mode, std::size_t count, std::size_t position)
{
    std::vector<std::size_t> out;
    switch (mode) {
    case CloseTabsMode::Left:
        // The bound keeps the result inside the bar when the position lies past its end.
        for (std::size_t i = 0; i < std::min(position, count); ++i)
            out.push_back(i);
        break;
    case CloseTabsMode::Right:
        for (std::size_t i = position + 1; i < count; ++i)
            out.push_back(i);
        break;
    case CloseTabsMode::Others:
        for (std::size_t i = 0; i < count; ++i) {
            if (i != position)
                out.push_back(i);
        }
        break;
    case CloseTabsMode::All:
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(i);
        break;
    }
    return out;
}

bool address_is_ip(std::string_view address)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!address.empty() && blank(address.front()))
        address.remove_prefix(1);
    while (!address.empty() && blank(address.back()))
        address.remove_suffix(1);
    // Blanks outside the brackets are gone by now; blanks inside them stay and make the parse
    // fail.
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    // inet_pton needs a terminated string, which a view does not promise.
    const std::string text(address);
    // Room for the 16 bytes of an IPv6 address; only the return value is used.
    unsigned char buffer[16];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::optional<QString> rename_commit_title(const QString& typed, const QString& default_title)
{
    const QString trimmed = typed.trimmed();
    // The trimmed text is what gets compared, so the default title typed with spaces around it
    // still counts as unchanged. A change of case alone is stored.
    if (trimmed.isEmpty() || trimmed == default_title)
        return std::nullopt;
    return trimmed;
}

JumpHost make_jump_host(const host::HostRecord& host)
{
    return JumpHost{QString::fromStdString(host.name),
                    QStringLiteral("%1:%2").arg(QString::fromStdString(host.address)).arg(host.port), host.id};
}

QString jump_host_title(const JumpHost& item)
{
    // Both arguments go in with one call, so a "%2" inside a host's name is not taken for the
    // placeholder.
    return Quorvex::tr("%1（%2）").arg(item.name, item.detail);
}

std::vector<JumpHost> search_jump_hosts(const std::vector<JumpHost>& offered, const QString& query)
{
    const QString needle = query.toLower();
    std::vector<JumpHost> out;
    for (const JumpHost& item : offered) {
        // The title holds name, address and port, so "22" also finds hosts by their port. An empty
        // query matches each item.
        if (jump_host_title(item).toLower().contains(needle))
            out.push_back(item);
    }
    return out;
}

} // namespace quorvex::shared
