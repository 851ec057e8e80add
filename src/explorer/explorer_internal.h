#pragma once

// Helpers shared by the explorer's files.

#include <QString>

#include <string_view>

namespace quorvex::explorer {

// UTF-8 text (names, paths) as a QString.
inline QString qtext(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace quorvex::explorer
