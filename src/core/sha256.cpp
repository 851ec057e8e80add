/*
 * Computes SHA-256 incrementally over input that arrives in pieces of any length. update() gathers
 * bytes into 64-byte blocks and compress() folds each full block into m_state, while a remainder
 * waits in m_block. finish() sends the padding through update() as well, then writes the state out
 * as the digest, so an object serves one message. sha256() wraps these steps for a single text.
 */
#include "core/sha256.h"

#include "core/hex.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quorvex {

namespace {

constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kInitial = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

std::uint32_t load_big_endian(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

} // namespace

Sha256::Sha256() : m_state(kInitial) {}

// Reads exactly 64 bytes from block, which may point into the caller's input or at m_block.
void Sha256::compress(const std::uint8_t* block)
{
    std::array<std::uint32_t, 64> w;
    for (std::size_t i = 0; i < 16; ++i)
        w[i] = load_big_endian(block + 4 * i);
    // Stretches the 16 message words to 64, one per round. The sums here and below rely on
    // unsigned arithmetic wrapping modulo 2^32.
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    auto [a, b, c, d, e, f, g, h] = m_state;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t t1 =
            h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const std::uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The bindings a to h are copies, so m_state still holds the value from before this block, and
    // the rounds' result is added to it.
    const std::array<std::uint32_t, 8> add = {a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < 8; ++i)
        m_state[i] += add[i];
}

void Sha256::update(std::string_view bytes)
{
    const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t size = bytes.size();
    m_length += size;
    // A waiting partial block is topped up first to keep the bytes in order. With 60 bytes waiting
    // and 10 arriving, 4 complete the block and the other 6 end up in m_block below.
    if (m_block_size > 0) {
        const std::size_t take = std::min(size, m_block.size() - m_block_size);
        std::memcpy(m_block.data() + m_block_size, in, take);
        m_block_size += take;
        in += take;
        size -= take;
        if (m_block_size < m_block.size())
            return;
        compress(m_block.data());
        m_block_size = 0;
    }
    for (; size >= m_block.size(); in += m_block.size(), size -= m_block.size())
        compress(in);
    if (size > 0)
        std::memcpy(m_block.data(), in, size);
    // Below 64 here, so a full block never stays waiting; the padding arithmetic in finish()
    // depends on that.
    m_block_size = size;
}

Sha256::Digest Sha256::finish()
{
    // Taken before the padding goes through update(), which would add the padding to m_length too.
    const std::uint64_t bits = m_length * 8;
    // 0x80, zeros up to 56 bytes into a block, then the length in bits.
    std::array<std::uint8_t, 72> tail{};
    tail[0] = 0x80;
    // From 56 waiting bytes on, the marker and length no longer fit in this block, so the padding
    // runs into a second one. With 3 waiting, 52 zeros give 3 + 1 + 52 + 8 = 64; with 60 waiting,
    // 59 zeros give 128. The longest tail, at 56 waiting, is 1 + 63 + 8 = 72 bytes, the size of
    // the array.
    const std::size_t zeros = (m_block_size < 56 ? 56 : 120) - m_block_size - 1;
    for (std::size_t i = 0; i < 8; ++i)
        tail[1 + zeros + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    update(std::string_view(reinterpret_cast<const char*>(tail.data()), 1 + zeros + 8));
    Digest digest;
    for (std::size_t i = 0; i < 8; ++i) {
        digest[4 * i] = static_cast<std::uint8_t>(m_state[i] >> 24);
        digest[4 * i + 1] = static_cast<std::uint8_t>(m_state[i] >> 16);
        digest[4 * i + 2] = static_cast<std::uint8_t>(m_state[i] >> 8);
        digest[4 * i + 3] = static_cast<std::uint8_t>(m_state[i]);
    }
    return digest;
}

Sha256::Digest sha256(std::string_view bytes)
{
    Sha256 hash;
    hash.update(bytes);
    return hash.finish();
}

std::string digest_hex(const Sha256::Digest& digest, std::size_t bytes)
{
    // The clamp matters because std::span::first requires a count no larger than the span.
    return hex_encode(std::span(digest).first(std::min(bytes, digest.size())));
}

} // namespace quorvex
