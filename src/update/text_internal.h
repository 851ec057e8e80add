#pragma once

// Small text rules the updater's files share.

#include <string_view>

namespace quorvex::update::internal {

// Without ASCII white space at both ends.
inline std::string_view trim(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// `prefix` is lower-case ASCII.
inline bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// An address whose scheme is https, in any letter case.
inline bool has_https_scheme(std::string_view url) { return starts_with_ignoring_case(url, "https://"); }

}  // namespace quorvex::update::internal
