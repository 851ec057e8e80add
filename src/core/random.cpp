/*
 * Fills buffers from the system's random source, aborting if it fails, and builds ids from them by
 * rejection: bytes come 32 at a time and unusable ones are skipped until the id is full.
 */
#include "core/random.h"

#include "core/result.h"
#include "platform/system.h"

#include <cstdint>

namespace quorvex {

void fill_random(void* data, std::size_t size)
{
    if (!platform::system_random_bytes(data, size))
        unreachable("the system random source failed");
}

std::string random_alphanumeric_id(std::size_t length)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kCount = sizeof(kAlphabet) - 1;  // 62
    // Reject bytes >= 248 (= 4 * 62) so every character is equally likely.
    constexpr unsigned kLimit = 256 - (256 % kCount);
    std::string id;
    id.reserve(length);
    while (id.size() < length) {
        std::uint8_t buffer[32];
        fill_random(buffer, sizeof buffer);
        for (std::uint8_t byte : buffer) {
            if (byte >= kLimit)
                continue;
            // Four accepted bytes map to each character: 0, 62, 124 and 186 all give 'A'.
            id.push_back(kAlphabet[byte % kCount]);
            if (id.size() == length)
                break;
        }
    }
    return id;
}

}  // namespace quorvex
