#include "core/text.h"

#include <atomic>

namespace quorvex::core {

namespace {
// Written once at start-up and once at shutdown by the windowed program,
// read by any thread; the catalogue itself is immutable and thread-safe.
std::atomic<const TextCatalogue*> g_catalogue{nullptr};
} // namespace

void install_text_catalogue(const TextCatalogue* catalogue) { g_catalogue.store(catalogue, std::memory_order_release); }

std::string format_text(std::string_view pattern, std::initializer_list<std::string_view> values)
{
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const std::size_t index = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (index < values.size()) {
                out += *(values.begin() + index);
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace quorvex::core

std::string ModelText::tr(std::string_view source) { return tr(source, nullptr); }

std::string ModelText::tr(std::string_view source, const char* disambiguation)
{
    if (const auto* catalogue = quorvex::core::g_catalogue.load(std::memory_order_acquire)) {
        std::string translation = catalogue->translate(source, disambiguation);
        if (!translation.empty())
            return translation;
    }
    return std::string(source);
}

std::string ModelText::tr(std::string_view source, std::initializer_list<std::string_view> values)
{
    return quorvex::core::format_text(tr(source), values);
}
