/*
 * Translates operating system marks to their stored keys and shown names, and keys back to marks,
 * through one table indexed by the enum's numeric value.
 */
#include "host/os_kind.h"

#include <array>

namespace quorvex::host {

namespace {

struct OsKindNames {
    std::string_view key;
    std::string_view display;
};

// Row order must follow the values of OsKind: row 3 is Rhel, so "rhel" parses to 3 and 3 is shown
// as "Red Hat". With two rows swapped, their stored keys would parse to each other's mark.
constexpr std::array<OsKindNames, kOsKindCount> kOsKinds = {{
    {"ubuntu", "Ubuntu"},
    {"debian", "Debian"},
    {"fedora", "Fedora"},
    {"rhel", "Red Hat"},
    {"centos", "CentOS"},
    {"rocky", "Rocky Linux"},
    {"almalinux", "AlmaLinux"},
    {"arch", "Arch Linux"},
    {"alpine", "Alpine Linux"},
    {"suse", "openSUSE"},
    {"gentoo", "Gentoo"},
    {"kali", "Kali Linux"},
    {"manjaro", "Manjaro"},
    {"raspbian", "Raspberry Pi OS"},
    {"linux", "Linux"},
    {"macos", "macOS"},
    {"windows", "Windows"},
    {"freebsd", "FreeBSD"},
    {"openbsd", "OpenBSD"},
    {"netbsd", "NetBSD"},
}};

} // namespace

std::string_view os_kind_text(OsKind kind)
{
    // at() throws std::out_of_range for a value past the table, such as 20.
    return kOsKinds.at(static_cast<std::size_t>(kind)).key;
}

std::optional<OsKind> parse_os_kind(std::string_view text)
{
    for (std::size_t i = 0; i < kOsKinds.size(); ++i) {
        if (kOsKinds[i].key == text)
            return static_cast<OsKind>(i);
    }
    return std::nullopt;
}

std::string_view os_kind_display_name(OsKind kind)
{
    return kOsKinds.at(static_cast<std::size_t>(kind)).display;
}

} // namespace quorvex::host
