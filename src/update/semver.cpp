/*
 * Parses, prints and orders semantic versions. Parsing cuts the text at its separators into three
 * numbers and two identifier lists, which are kept as strings so that text() can give back what
 * was parsed. Ordering goes through the numbers, then the pre-release list, then the build list,
 * and stops at the first difference; compare() reduces the result to an int, on which the
 * operators of the type rest.
 */
#include "update/semver.h"

#include <charconv>
#include <compare>

namespace quorvex::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Tests digits without converting them, so an identifier may be longer than any integer type
// holds. Empty text is not numeric.
bool is_numeric(std::string_view id)
{
    if (id.empty())
        return false;
    for (char c : id) {
        if (!is_digit(c))
            return false;
    }
    return true;
}

bool is_identifier_char(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// "0" passes and "01" does not. 18446744073709551615 is the largest value accepted; one more is
// reported as exceeding the range.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view part)
{
    if (text.size() > 1 && text[0] == '0')
        return fail(ErrorKind::InvalidInput, "invalid leading zero in " + std::string(part) + " version number");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range)
        return fail(ErrorKind::InvalidInput, "value of " + std::string(part) + " version number exceeds u64::MAX");
    // from_chars stops quietly at the first character that is no digit, so "3x" is caught only by
    // comparing the end pointer.
    if (ec != std::errc() || end != text.data() + text.size())
        return fail(ErrorKind::InvalidInput, "unexpected character in " + std::string(part) + " version number");
    return value;
}

Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release)
{
    const std::string part = pre_release ? "pre-release identifier" : "build metadata";
    std::vector<std::string> ids;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        // After a trailing dot, start equals the size of the text; substr then yields an empty
        // segment, so "rc." is refused just as "a..b" is.
        const std::string_view id = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (id.empty())
            return fail(ErrorKind::InvalidInput, "empty identifier segment in " + part);
        for (char c : id) {
            if (!is_identifier_char(c))
                return fail(ErrorKind::InvalidInput, "unexpected character in " + part);
        }
        // Only purely numeric pre-release identifiers are held to this: "01" is refused, "0" and
        // "01a" pass, and build metadata may contain "01".
        if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0')
            return fail(ErrorKind::InvalidInput, "invalid leading zero in pre-release identifier");
        ids.emplace_back(id);
        if (dot == std::string_view::npos)
            return ids;
        start = dot + 1;
    }
}

// Numeric identifiers by length then digits (leading zeros skipped when
// asked: build metadata may carry them), numeric before alphanumeric,
// alphanumeric byte by byte; a prefix list is the smaller.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                         bool skip_leading_zeros)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        std::string_view x = a[i];
        std::string_view y = b[i];
        const bool x_num = is_numeric(x);
        const bool y_num = is_numeric(y);
        if (x_num && y_num) {
            if (skip_leading_zeros) {
                // The last digit is kept, so "000" becomes "0" and not an empty text.
                while (x.size() > 1 && x[0] == '0')
                    x.remove_prefix(1);
                while (y.size() > 1 && y[0] == '0')
                    y.remove_prefix(1);
            }
            // Without leading zeros the longer number is the larger: "9" against "10" is decided
            // by 1 < 2, with no conversion that could overflow.
            if (auto c = x.size() <=> y.size(); c != 0)
                return c;
            if (auto c = x.compare(y) <=> 0; c != 0)
                return c;
            // Equal numbers with different zero padding still differ as texts.
            if (auto c = a[i].compare(b[i]) <=> 0; c != 0)
                return c;
            continue;
        }
        if (x_num != y_num)
            return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
        if (auto c = x.compare(y) <=> 0; c != 0)
            return c;
    }
    // All shared positions were equal, so the lengths decide: "alpha" comes before "alpha.1", and
    // two empty lists are equal.
    return a.size() <=> b.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text)
{
    if (text.empty())
        return fail(ErrorKind::InvalidInput, "empty string, expected a semver version");
    SemVer version;
    std::string_view rest = text;
    // The plus must be cut first, because build metadata may contain hyphens: in "1.0.0+a-b" the
    // hyphen belongs to the build. Of several hyphens before the plus, the first one starts the
    // pre-release, so "1.0.0-x-y" has the single identifier "x-y".
    const std::size_t plus = rest.find('+');
    std::string_view build;
    if (plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
    }
    const std::size_t dash = rest.find('-');
    std::string_view pre;
    if (dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
    }
    std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
    const char* const names[] = {"major", "minor", "patch"};
    for (int i = 0; i < 3; ++i) {
        const std::size_t dot = rest.find('.');
        const bool last = i == 2;
        // The message names the part that is absent: "1.2" fails while the minor number is read
        // and reports "patch". The index i + 1 stays within the array, since the last part never
        // gets here.
        if (!last && dot == std::string_view::npos)
            return fail(ErrorKind::InvalidInput, "unexpected end of input while parsing " + std::string(names[i + 1]) +
                                                     " version number");
        const std::string_view number = last ? rest : rest.substr(0, dot);
        if (number.empty() || !is_digit(number[0]))
            return fail(ErrorKind::InvalidInput, "unexpected character while parsing " + std::string(names[i]) +
                                                     " version number");
        *parts[i] = QV_TRY(parse_number(number, names[i]));
        if (!last)
            rest = rest.substr(dot + 1);
    }
    // Tests for the separator rather than for a non-empty list, so "1.0.0-" reaches the identifier
    // parser and is refused as an empty segment. The plus below works the same way.
    if (dash != std::string_view::npos)
        version.pre = QV_TRY(parse_identifiers(pre, true));
    if (plus != std::string_view::npos)
        version.build = QV_TRY(parse_identifiers(build, false));
    return version;
}

std::string SemVer::text() const
{
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    auto join = [&out](char lead, const std::vector<std::string>& ids) {
        if (ids.empty())
            return;
        out += lead;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i)
                out += '.';
            out += ids[i];
        }
    };
    join('-', pre);
    join('+', build);
    return out;
}

namespace {

std::strong_ordering order(const SemVer& a, const SemVer& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A release is newer than any of its pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Zeros need no skipping here, because parse refuses them at the front of numeric pre-release
    // identifiers.
    if (auto c = compare_identifiers(a.pre, b.pre, false); c != 0)
        return c;
    // Reached only when all else is equal. "+007" and "+7" match as numbers but still differ as
    // texts, so they do not compare equal.
    return compare_identifiers(a.build, b.build, true);
}

}  // namespace

int compare(const SemVer& a, const SemVer& b)
{
    const std::strong_ordering c = order(a, b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace quorvex::update
