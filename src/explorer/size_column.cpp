/*
 * Measures texts in a font and returns the widest advance plus margins, raised to a minimum; an
 * empty list measures as zero wide.
 */
#include "explorer/size_column.h"

#include <QFontMetrics>
#include <QString>

#include <algorithm>

namespace quorvex::explorer {

int text_column_width(const QFont& font, const std::vector<std::string>& texts, int margins, int least)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const std::string& text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(text)));
    return std::max(least, widest + margins);
}

} // namespace quorvex::explorer
