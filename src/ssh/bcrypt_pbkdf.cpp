// bcrypt_pbkdf, the key derivation of encrypted OpenSSH private keys, over
// our own Blowfish (OpenSSL's Blowfish hides the salted key schedule that
// bcrypt needs). Blowfish starts from the hexadecimal digits of pi, which
// are computed once with OpenSSL big numbers instead of being pasted in.

#include "ssh/bcrypt_pbkdf.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

namespace quorvex::ssh::keys {

namespace {

constexpr int kBlowfishRounds = 16;
// That is 18 + 1024 = 1042 words, or 33344 bits of pi's fraction. compute_initial_state() fills
// both arrays from one run of digits.
constexpr std::size_t kStateWords = kBlowfishRounds + 2 + 4 * 256;  // P-array, then the four S-boxes

struct BlowfishState {
    std::array<std::uint32_t, kBlowfishRounds + 2> p;
    std::array<std::array<std::uint32_t, 256>, 4> s;
};

// floor(pi * 2^bits) via Machin's formula: pi = 16 atan(1/5) - 4 atan(1/239).
void add_arctan_inverse(BIGNUM* sum, BN_ULONG x, BN_ULONG factor, int bits)
{
    BIGNUM* term = BN_new();
    BIGNUM* part = BN_new();
    BN_one(term);
    // Fixed point with `bits` fraction bits: after the division below, term is factor * 2^bits /
    // x, the series' first term.
    BN_lshift(term, term, bits);
    BN_mul_word(term, factor);
    BN_div_word(term, x);
    const BN_ULONG x2 = x * x;
    // Each pass shrinks term by x squared, so truncating division brings it to zero and ends the
    // loop.
    for (BN_ULONG k = 0; !BN_is_zero(term); ++k) {
        BN_copy(part, term);
        // Dividing a copy keeps term a pure power of 1/x; the odd divisor 2k + 1 must not carry
        // into later terms.
        BN_div_word(part, 2 * k + 1);
        if (k % 2 == 0)
            BN_add(sum, sum, part);
        else
            BN_sub(sum, sum, part);
        BN_div_word(term, x2);
    }
    BN_free(term);
    BN_free(part);
}

BlowfishState compute_initial_state()
{
    constexpr int kFractionBits = static_cast<int>(kStateWords) * 32;
    // Each truncating division loses less than one unit in the last place. Over the roughly 7200
    // terms for x = 5 that reaches only the lowest 15 bits or so, which the shift by 64 discards.
    constexpr int kGuardBits = 64;
    BIGNUM* pi = BN_new();
    BIGNUM* minus = BN_new();
    BN_zero(pi);
    BN_zero(minus);
    add_arctan_inverse(pi, 5, 16, kFractionBits + kGuardBits);
    add_arctan_inverse(minus, 239, 4, kFractionBits + kGuardBits);
    BN_sub(pi, pi, minus);
    BN_rshift(pi, pi, kGuardBits);
    BN_mask_bits(pi, kFractionBits);  // drop the integer part 3
    std::array<unsigned char, kStateWords * 4> bytes{};
    // Big-endian output puts the leading fraction bits in bytes[0..3], so word(0) is 0x243f6a88,
    // the fraction 0.14159... times 2^32.
    BN_bn2binpad(pi, bytes.data(), static_cast<int>(bytes.size()));
    BN_free(pi);
    BN_free(minus);

    BlowfishState state{};
    auto word = [&bytes](std::size_t i) {
        return (std::uint32_t(bytes[4 * i]) << 24) | (std::uint32_t(bytes[4 * i + 1]) << 16) |
               (std::uint32_t(bytes[4 * i + 2]) << 8) | std::uint32_t(bytes[4 * i + 3]);
    };
    std::size_t i = 0;
    for (auto& v : state.p)
        v = word(i++);
    for (auto& box : state.s)
        for (auto& v : box)
            v = word(i++);
    return state;
}

const BlowfishState& initial_state()
{
    static std::once_flag once;
    static BlowfishState state;
    // Concurrent first callers wait here until the tables are ready; afterwards they are only
    // read, so callers that change a state work on a copy.
    std::call_once(once, [] { state = compute_initial_state(); });
    return state;
}

std::uint32_t feistel(const BlowfishState& c, std::uint32_t x)
{
    // The additions wrap modulo 2^32, and the order add, XOR, add is part of the cipher.
    return ((c.s[0][x >> 24] + c.s[1][(x >> 16) & 0xff]) ^ c.s[2][(x >> 8) & 0xff]) + c.s[3][x & 0xff];
}

void encipher(const BlowfishState& c, std::uint32_t& left, std::uint32_t& right)
{
    std::uint32_t l = left;
    std::uint32_t r = right;
    for (int i = 0; i < kBlowfishRounds; ++i) {
        l ^= c.p[i];
        r ^= feistel(c, l);
        std::swap(l, r);
    }
    // Undoes the swap of the last round, which Blowfish leaves out, before the two remaining P
    // words are applied.
    std::swap(l, r);
    r ^= c.p[kBlowfishRounds];
    l ^= c.p[kBlowfishRounds + 1];
    left = l;
    right = r;
}

// Reads four bytes big-endian from data taken as a ring, and leaves pos where the next call goes
// on. With size 5 and pos 3 it takes bytes 3, 4, 0, 1 and leaves pos at 2. size must not be zero.
std::uint32_t stream_word(const unsigned char* data, std::size_t size, std::size_t& pos)
{
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= size)
            pos = 0;
        word = (word << 8) | data[pos++];
    }
    return word;
}

// The salted key schedule of eksblowfish; without data it is Blowfish's own.
void expand_state(BlowfishState& c, const unsigned char* data, std::size_t data_size, const unsigned char* key,
                  std::size_t key_size)
{
    std::size_t pos = 0;
    // The whole key goes in before the first encryption. A 64-byte key gives 16 words, so the last
    // two P words take its first 8 bytes again.
    for (auto& v : c.p)
        v ^= stream_word(key, key_size, pos);
    pos = 0;
    std::uint32_t l = 0;
    std::uint32_t r = 0;
    // l and r carry over from call to call, so each encryption starts from the previous result.
    // pos carries over too: after the 18 P words, a 64-byte salt continues at byte 8 for the first
    // S-box.
    auto next = [&](std::uint32_t& out_l, std::uint32_t& out_r) {
        if (data) {
            l ^= stream_word(data, data_size, pos);
            r ^= stream_word(data, data_size, pos);
        }
        // Uses the state while it is being replaced: each stored pair already affects the next
        // encryption, so the 9 + 512 steps can't be reordered or run in parallel.
        encipher(c, l, r);
        out_l = l;
        out_r = r;
    };
    for (std::size_t i = 0; i < c.p.size(); i += 2)
        next(c.p[i], c.p[i + 1]);
    for (auto& box : c.s)
        for (std::size_t k = 0; k < box.size(); k += 2)
            next(box[k], box[k + 1]);
}

constexpr std::size_t kHashSize = 32;

void bcrypt_hash(const unsigned char* sha2pass, const unsigned char* sha2salt, unsigned char* out)
{
    // A copy, since the schedule below overwrites the state and the shared tables must stay as
    // they are.
    BlowfishState state = initial_state();
    expand_state(state, sha2salt, 64, sha2pass, 64);
    // Salt first, then password: swapping the two gives a different hash and keys that no longer
    // match OpenSSH's.
    for (int i = 0; i < 64; ++i) {
        expand_state(state, nullptr, 0, sha2salt, 64);
        expand_state(state, nullptr, 0, sha2pass, 64);
    }
    // The extra byte holds the literal's terminator; only the 32 characters before it are
    // encrypted.
    static constexpr unsigned char kText[kHashSize + 1] = "OxychromaticBlowfishSwatDynamite";
    std::array<std::uint32_t, 8> cdata{};
    std::size_t pos = 0;
    for (auto& v : cdata)
        v = stream_word(kText, kHashSize, pos);
    for (int i = 0; i < 64; ++i)
        for (std::size_t b = 0; b < cdata.size(); b += 2)
            encipher(state, cdata[b], cdata[b + 1]);
    for (std::size_t i = 0; i < cdata.size(); ++i) {
        // Words were read big-endian but leave little-endian: 0x11223344 is written as 44 33 22
        // 11.
        out[4 * i + 3] = static_cast<unsigned char>(cdata[i] >> 24);
        out[4 * i + 2] = static_cast<unsigned char>(cdata[i] >> 16);
        out[4 * i + 1] = static_cast<unsigned char>(cdata[i] >> 8);
        out[4 * i + 0] = static_cast<unsigned char>(cdata[i]);
    }
    OPENSSL_cleanse(&state, sizeof state);
    OPENSSL_cleanse(cdata.data(), sizeof cdata);
}

void sha512(const void* a, std::size_t a_size, const void* b, std::size_t b_size, unsigned char* out)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr);
    EVP_DigestUpdate(ctx, a, a_size);
    if (b_size)
        EVP_DigestUpdate(ctx, b, b_size);
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx, out, &size);
    EVP_MD_CTX_free(ctx);
}

}  // namespace

bool bcrypt_pbkdf(std::string_view passphrase, std::string_view salt, unsigned rounds, unsigned char* key,
                  std::size_t key_size)
{
    // The upper limit, 32 * 32 = 1024 bytes, keeps stride at 32 or less. On false, key is left
    // untouched.
    if (rounds < 1 || passphrase.empty() || salt.empty() || key_size == 0 || key_size > kHashSize * kHashSize)
        return false;
    // stride is the number of hash blocks needed and amount the bytes taken from each. For 48
    // bytes they are 2 and 24: block 1 fills positions 0, 2, ... 46 and block 2 fills 1, 3, ...
    // 47.
    const std::size_t stride = (key_size + kHashSize - 1) / kHashSize;
    std::size_t amount = (key_size + stride - 1) / stride;
    std::array<unsigned char, 64> sha2pass{};
    std::array<unsigned char, 64> sha2salt{};
    std::array<unsigned char, kHashSize> out{};
    std::array<unsigned char, kHashSize> tmp{};
    sha512(passphrase.data(), passphrase.size(), nullptr, 0, sha2pass.data());

    std::size_t left = key_size;
    for (std::uint32_t count = 1; left > 0; ++count) {
        const unsigned char count_bytes[4] = {static_cast<unsigned char>(count >> 24),
                                              static_cast<unsigned char>(count >> 16),
                                              static_cast<unsigned char>(count >> 8), static_cast<unsigned char>(count)};
        // The block number, counted from 1 and appended big-endian to the salt, makes each block
        // differ.
        sha512(salt.data(), salt.size(), count_bytes, 4, sha2salt.data());
        bcrypt_hash(sha2pass.data(), sha2salt.data(), tmp.data());
        out = tmp;
        // The first round is done above, so rounds == 1 skips this loop. Later rounds take their
        // salt from the previous hash in tmp, not from the XOR sum in out.
        for (unsigned r = 1; r < rounds; ++r) {
            sha512(tmp.data(), tmp.size(), nullptr, 0, sha2salt.data());
            bcrypt_hash(sha2pass.data(), sha2salt.data(), tmp.data());
            for (std::size_t j = 0; j < out.size(); ++j)
                out[j] ^= tmp[j];
        }
        // bcrypt_pbkdf spreads each block's bytes across the key with a stride.
        amount = std::min(amount, left);
        std::size_t i = 0;
        for (; i < amount; ++i) {
            const std::size_t dest = i * stride + (count - 1);
            // Reached when the length doesn't divide evenly: for 70 bytes (stride 3, amount 24),
            // block 2 would put its 24th byte at 70, so it stops after 23 and left drops by 23.
            if (dest >= key_size)
                break;
            key[dest] = out[i];
        }
        left -= i;
    }
    OPENSSL_cleanse(sha2pass.data(), sha2pass.size());
    OPENSSL_cleanse(out.data(), out.size());
    OPENSSL_cleanse(tmp.data(), tmp.size());
    return true;
}

}  // namespace quorvex::ssh::keys
