#pragma once

// The monospace font families the terminal page offers. Measuring every
// installed family takes tens of milliseconds, so it happens once per
// process, off the main thread (QFontDatabase is thread-safe).

#include <QFuture>
#include <QStringList>

namespace quorvex::settings {

// Keeps the families among `families` whose 'i' and 'M' advances at 16 px
// (normal weight and style, no font merging) differ by less than 0.01 px
// with 'M' under 12.8 px; names starting with "." are skipped. Order kept,
// duplicates kept.
QStringList monospace_families_of(const QStringList& families);

// monospace_families_of(every installed family), computed by the first
// caller; a caller during that computation waits for it.
const QStringList& monospace_font_names();

// monospace_font_names() on the global thread pool.
QFuture<QStringList> monospace_font_names_async();

} // namespace quorvex::settings
