// settings.json as the reader meets it: any bytes. A text that decodes must,
// once normalised, survive the writer and the reader unchanged.

#include "settings/settings_json.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quorvex::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto decoded = decode_settings(bytes);
    if (!decoded)
        return 0;
    const AppSettings settings = normalize(std::move(*decoded));
    const std::string written = encode_settings(settings);
    auto again = decode_settings(written);
    if (!again || normalize(std::move(*again)) != settings)
        std::abort();
    return 0;
}
