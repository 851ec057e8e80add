#pragma once

// SHA-256 (FIPS 180-4) of short texts: the names Quorvex derives from a
// folder or a transfer. Its own small code rather than libcrypto, so that
// quorvex-cli, which needs nothing else of libcrypto, does not load it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex {

class Sha256
{
public:
    using Digest = std::array<std::uint8_t, 32>;

    Sha256();

    void update(std::string_view bytes);
    // The digest of everything given to update(); the object is spent.
    Digest finish();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_block{};
    std::size_t m_block_size = 0;
    std::uint64_t m_length = 0; // bytes given so far
};

Sha256::Digest sha256(std::string_view bytes);

// Lower-case hex of the first `bytes` bytes of a digest (all by default).
std::string digest_hex(const Sha256::Digest& digest, std::size_t bytes = 32);

} // namespace quorvex
