// What an SFTP server sends back: the input is cut into packets as the
// request layer frames them (a length, then that many bytes, refused past
// the packet limit), and each body goes through the parser its type names,
// and through every other parser too, since a hostile server picks the type.
// A parsed reply must survive being written again and read back.

#include "sftp/wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quorvex::sftp;

namespace {

void parse_every_way(std::string_view body)
{
    (void)wire::parse_status(body);
    (void)wire::parse_handle(body);
    (void)wire::parse_version(body);
    if (auto attributes = wire::parse_attrs(body)) {
        const std::string packet = wire::PacketWriter(wire::kAttrs).attributes(*attributes).finish();
        auto again = wire::parse_attrs(std::string_view(packet).substr(5));
        if (!again || !(*again == *attributes))
            std::abort();
        (void)wire::metadata_from(*attributes);
    }
    if (auto names = wire::parse_name(body)) {
        // Each name takes at least 12 bytes: the count cannot make us allocate more.
        if (names->size() * 12 > body.size())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (input.size() >= 4) {
        const std::uint32_t length = (std::uint32_t(std::uint8_t(input[0])) << 24) |
                                     (std::uint32_t(std::uint8_t(input[1])) << 16) |
                                     (std::uint32_t(std::uint8_t(input[2])) << 8) | std::uint8_t(input[3]);
        if (length == 0 || length > wire::kMaxPacketLength || length > input.size() - 4)
            break;
        const std::string_view packet = input.substr(4, length);
        input.remove_prefix(4 + length);
        // Type (and id, for all but VERSION) before the body.
        parse_every_way(packet.substr(1));
        if (packet.size() >= 5)
            parse_every_way(packet.substr(5));
    }
    return 0;
}
