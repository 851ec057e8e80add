#pragma once

// Paths cross into text (requests, the database, messages) as UTF-8, and
// back, through these functions only: the system's own form of a file name
// is bytes on Linux and UTF-16 on Windows, so path::native() and
// path::string() are not text. On Linux the bytes pass unchanged either
// way (whether they are UTF-8 is the caller's question); on Windows a name
// holding an unpaired UTF-16 surrogate has no UTF-8 form.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// The UTF-8 form of the path, or nullopt when it has none.
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// The path as text to show: what has no UTF-8 form becomes U+FFFD.
std::string path_to_display_text(const std::filesystem::path& path);

// The path named by UTF-8 text, or nullopt when the text is not UTF-8 and
// the system cannot take it as it is (Windows).
std::optional<std::filesystem::path> path_from_utf8(std::string_view text);

} // namespace quorvex
