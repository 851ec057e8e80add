#pragma once

// The pieces of JSON text written by hand instead of through a document
// (the settings file, the CLI link's host list on the server and in
// quorvex-cli): the same bytes nlohmann's dump gives, without its tree.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::core::json {

// `text` quoted and escaped as dump escapes it with ensure_ascii off: '"',
// '\' and the control characters U+0000..U+001F (\b \t \n \f \r, the others
// \u00xx in lower case); every other byte, U+007F and non-ASCII included,
// unchanged. `text` must be valid UTF-8: the callers check it.
void append_string(std::string& out, std::string_view text);

void append_unsigned(std::string& out, std::uint64_t value);

} // namespace quorvex::core::json
