#pragma once

// Full Unicode case mapping of UTF-8 text with the root locale (ICU): a
// character may map to several ("ß" upper-cases to "SS"), and a capital
// sigma that ends a word lower-cases to the final sigma. Invalid UTF-8 is
// mapped as U+FFFD. Any thread.

#include <string>
#include <string_view>

namespace quorvex::explorer {

std::string lower_case(std::string_view text);
std::string upper_case(std::string_view text);

// Whether the lower-cased `text` contains the lower-cased `query` (an empty
// query is contained in every text).
bool contains_ignoring_case(std::string_view text, std::string_view query);

} // namespace quorvex::explorer
