/*
 * Produces minisign keys and signatures with libsodium. make_test_key() starts the library and
 * draws a random key pair and ID. minisign_signature() signs the message, then signs that
 * signature together with the trusted comment, and lays both out as text. signed_envelope() builds
 * the comment from channel and version and puts manifest and signature into one JSON object.
 */
#include "signer.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace quorvex::testing_support {
namespace {

std::string base64(const std::uint8_t* data, std::size_t size)
{
    // The length includes the terminating NUL that libsodium writes; the resize below cuts it off
    // again.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string hex_id(const std::array<std::uint8_t, 8>& id)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Minisign shows the ID as a little-endian number, so the last byte is printed first: bytes 01
    // 00 00 00 00 00 00 00 give 0000000000000001.
    for (int i = 7; i >= 0; --i) {
        out += kHex[id[i] >> 4];
        out += kHex[id[i] & 0xf];
    }
    return out;
}

}  // namespace

std::string TestKey::public_line() const
{
    // 2 bytes of algorithm, 8 of ID and 32 of key make 42, which base64 turns into 56 characters
    // without padding.
    std::vector<std::uint8_t> bytes = {'E', 'd'};
    bytes.insert(bytes.end(), key_id.begin(), key_id.end());
    bytes.insert(bytes.end(), public_key.begin(), public_key.end());
    return base64(bytes.data(), bytes.size());
}

std::string TestKey::public_file() const
{
    return "untrusted comment: minisign public key " + hex_id(key_id) + "\n" + public_line() + "\n";
}

TestKey make_test_key()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium does not start");
    TestKey key;
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    randombytes_buf(key.key_id.data(), key.key_id.size());
    return key;
}

std::string minisign_signature(const TestKey& key, std::string_view message, std::string_view trusted_comment,
                               bool prehashed)
{
    std::vector<std::uint8_t> signed_bytes(message.begin(), message.end());
    if (prehashed) {
        // The prehashed form signs the 64-byte BLAKE2b hash in place of the message itself.
        signed_bytes.assign(crypto_generichash_BYTES_MAX, 0);
        crypto_generichash(signed_bytes.data(), signed_bytes.size(),
                           reinterpret_cast<const unsigned char*>(message.data()), message.size(), nullptr, 0);
    }
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, signed_bytes.data(), signed_bytes.size(), key.secret_key.data());
    // The second letter tells the verifier which form was signed, so it must agree with the branch
    // above.
    std::vector<std::uint8_t> line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), key.key_id.begin(), key.key_id.end());
    line.insert(line.end(), signature.begin(), signature.end());

    // Covering the signature as well ties the comment to this message; neither can be exchanged
    // alone.
    std::vector<std::uint8_t> global_message(signature.begin(), signature.end());
    global_message.insert(global_message.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), key.secret_key.data());
    return "untrusted comment: signature from the quorvex test signer\n" + base64(line.data(), line.size()) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(global.data(), global.size()) + "\n";
}

std::string envelope_json(std::string_view manifest, std::string_view signature)
{
    // The ordered type keeps the manifest ahead of the signature in the output.
    nlohmann::ordered_json envelope;
    envelope["manifest"] = std::string(manifest);
    envelope["signature"] = std::string(signature);
    return envelope.dump();
}

std::string signed_envelope(const TestKey& key, std::string_view manifest, std::string_view channel,
                            std::string_view version)
{
    const std::string comment = "quorvex-manifest " + std::string(channel) + " " + std::string(version);
    return envelope_json(manifest, minisign_signature(key, manifest, comment));
}

}  // namespace quorvex::testing_support
