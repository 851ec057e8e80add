// The CLI link as a hostile local client or a broken server may drive it:
// the input is a byte stream of frames, read in chunks of a size the input
// picks. Every J payload goes through the envelope and the reply decoders;
// what decodes must encode and decode to the same value, and a request that
// does not decode must still get a bad_request reply that encodes.

#include "cli/protocol.h"
#include "cli/reply.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace quorvex;
using namespace quorvex::cli::protocol;

namespace {

class ChunkedReader final : public ByteReader
{
public:
    ChunkedReader(std::string_view bytes, std::size_t chunk) : m_bytes(bytes), m_chunk(chunk) {}

    Result<std::size_t> read_some(std::span<std::byte> buffer) override
    {
        const std::size_t n = std::min({buffer.size(), m_chunk, m_bytes.size()});
        std::memcpy(buffer.data(), m_bytes.data(), n);
        m_bytes.remove_prefix(n);
        return n;
    }

private:
    std::string_view m_bytes;
    std::size_t m_chunk;
};

void check_envelope(std::string_view payload)
{
    auto envelope = decode_envelope(payload);
    if (!envelope) {
        if (!encode_reply(error_reply(ErrorCode::BadRequest, envelope.error().message)))
            std::abort();
        return;
    }
    auto text = encode_envelope(*envelope);
    if (!text)
        std::abort();
    auto again = decode_envelope(*text);
    if (!again || *again != *envelope)
        std::abort();
}

void check_reply(std::string_view payload)
{
    auto reply = decode_reply(payload);
    if (!reply)
        return;
    auto text = encode_reply(*reply);
    if (!text)
        std::abort();
    auto again = decode_reply(*text);
    if (!again || *again != *reply)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t chunk = 1 + data[0] % 64;
    ChunkedReader source(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), chunk);
    BufferedReader reader(source, 16);
    for (int frames = 0; frames < 16; ++frames) {
        auto frame = read_frame(reader);
        if (!frame || !*frame)
            break;
        if ((*frame)->kind != FrameKind::Json)
            continue;
        check_envelope((*frame)->payload);
        check_reply((*frame)->payload);
    }
    return 0;
}
