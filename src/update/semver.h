#pragma once

// Semantic versions (2.0.0): MAJOR.MINOR.PATCH without leading zeros, each
// at most 2^64-1, optional "-" pre-release and "+" build identifiers. The
// order is the standard one, extended to build metadata so that two
// versions compare equal only when every part is equal: 0.1.0+2 is newer
// than 0.1.0. Plain value, any thread.

#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::update {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, in order
    std::vector<std::string> build;  // build-metadata identifiers, in order

    // The whole text must be the version: no "v", no white space.
    [[nodiscard]] static Result<SemVer> parse(std::string_view text);

    // "1.2.3", then "-pre" and "+build" when present.
    std::string text() const;

    // Negative, zero or positive as a is older than, equal to or newer than b.
    // (Plain operators rather than <=>: moc cannot read <compare>.)
    friend int compare(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }
    friend bool operator!=(const SemVer& a, const SemVer& b) { return compare(a, b) != 0; }
    friend bool operator<(const SemVer& a, const SemVer& b) { return compare(a, b) < 0; }
    friend bool operator>(const SemVer& a, const SemVer& b) { return compare(a, b) > 0; }
    friend bool operator<=(const SemVer& a, const SemVer& b) { return compare(a, b) <= 0; }
    friend bool operator>=(const SemVer& a, const SemVer& b) { return compare(a, b) >= 0; }
};

}  // namespace quorvex::update
