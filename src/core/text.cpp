/*
 * Turns a source text into the text to show, in two steps: a lookup in the installed catalogue,
 * then filling of the placeholders. The ModelText::tr overloads differ in whether they pass a
 * disambiguation, a count or values, and all of them reach looked_up(), which falls back to the
 * source text. The catalogue pointer is the one piece of shared state.
 */
#include "core/text.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace quorvex::core {

namespace {
// Written once at start-up and once at shutdown by the windowed program,
// read by any thread; the catalogue itself is immutable and thread-safe.
std::atomic<const TextCatalogue*> g_catalogue{nullptr};
} // namespace

// The release store pairs with the acquire load in looked_up(), so a thread that sees the pointer
// also sees the finished object behind it. The pointer is not owned: the catalogue must outlive
// every lookup that may use it.
void install_text_catalogue(const TextCatalogue* catalogue) { g_catalogue.store(catalogue, std::memory_order_release); }

namespace {
// A null count leaves %n in the text as it stands.
std::string fill(std::string_view pattern, const std::string* count, std::initializer_list<std::string_view> values)
{
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && count && i + 1 < pattern.size() && pattern[i + 1] == 'n') {
            out += *count;
            ++i;
            continue;
        }
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            // One digit is read, so "%12" with the value "a" becomes "a2".
            const std::size_t index = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (index < values.size()) {
                out += *(values.begin() + index);
                ++i;
                continue;
            }
        }
        // A % that starts no usable placeholder is copied alone, and the next character is
        // examined afresh: "%%1" with "x" gives "%x".
        out += c;
    }
    return out;
}
} // namespace

std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> values)
{
    return fill(pattern, nullptr, values);
}

std::string format_text(std::string_view pattern, std::int64_t count, std::initializer_list<std::string_view> values)
{
    const std::string decimal = std::to_string(count);
    return fill(pattern, &decimal, values);
}

} // namespace quorvex::core

std::string ModelText::tr(std::string_view source) { return tr(source, nullptr); }

namespace {
std::string looked_up(std::string_view source, const char* disambiguation, int count)
{
    if (const auto* catalogue = quorvex::core::g_catalogue.load(std::memory_order_acquire)) {
        std::string translation = catalogue->translate(source, disambiguation, count);
        if (!translation.empty())
            return translation;
    }
    return std::string(source);
}
} // namespace

std::string ModelText::tr(std::string_view source, const char* disambiguation)
{
    return looked_up(source, disambiguation, -1);
}

std::string ModelText::tr(std::string_view source, std::initializer_list<std::string_view> values)
{
    // The lookup comes before the filling because the catalogue is asked for the pattern, not for
    // the finished text.
    return quorvex::core::format_text(tr(source), values);
}

std::string ModelText::tr(std::string_view source, const char* disambiguation, std::int64_t count,
                          std::initializer_list<std::string_view> values)
{
    // Only the form is chosen by it: a count beyond int is plural all the same.
    const int form_count = static_cast<int>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
    // The clamped number goes to the lookup alone; %n shows the real count, so -3 picks the form
    // for 0 but prints "-3".
    return quorvex::core::format_text(looked_up(source, disambiguation, form_count), count, values);
}
