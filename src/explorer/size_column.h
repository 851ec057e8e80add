#pragma once

// The width of a column of sizes: the file tables' and the transfer queue's.

#include <string>
#include <vector>

class QFont;

namespace quorvex::explorer {

// What a column needs to show each of `texts` whole in `font`, with
// `margins` px beside the text; never less than `least`.
int text_column_width(const QFont& font, const std::vector<std::string>& texts, int margins, int least);

} // namespace quorvex::explorer
