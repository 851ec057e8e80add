#pragma once

// The text rules of host searches, shared by the host tree and the CLI's
// host list: Unicode white space (U+3000 included) trimmed, full Unicode
// lower-casing in the root locale (İ becomes i + U+0307, a final sigma ς).
// Plain functions; any thread.

#include <string>
#include <string_view>

namespace quorvex::host {

std::string trim_query(std::string_view text);
std::string fold_case(std::string_view text);
// fold_case(trim_query(text)): a query ready to be looked for.
std::string fold_query(std::string_view text);

} // namespace quorvex::host
