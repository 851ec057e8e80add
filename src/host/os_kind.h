#pragma once

// The operating systems a host can be marked with: the stored key of each
// ("ubuntu") and the name shown for it ("Ubuntu"). Shared with quorvex-cli,
// which shows the same names in its host table. No Qt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvex::host {

enum class OsKind : std::uint8_t {
    Ubuntu = 0,
    Debian = 1,
    Fedora = 2,
    Rhel = 3,
    Centos = 4,
    Rocky = 5,
    Almalinux = 6,
    Arch = 7,
    Alpine = 8,
    Suse = 9,
    Gentoo = 10,
    Kali = 11,
    Manjaro = 12,
    Raspbian = 13,
    Linux = 14,
    Macos = 15,
    Windows = 16,
    Freebsd = 17,
    Openbsd = 18,
    Netbsd = 19,
};

inline constexpr std::size_t kOsKindCount = 20;

// The stored key; parse_os_kind compares byte for byte (case matters) and
// gives nothing for unknown text.
std::string_view os_kind_text(OsKind kind);
std::optional<OsKind> parse_os_kind(std::string_view text);
// "Ubuntu", "Red Hat", "Raspberry Pi OS", ...
std::string_view os_kind_display_name(OsKind kind);

} // namespace quorvex::host
