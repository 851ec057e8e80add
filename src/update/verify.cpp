/*
 * Decides whether a signed manifest or a downloaded file may be used by the updater.
 * verify_manifest unpacks the JSON envelope, decodes its signature block, looks for a key that
 * accepts it, and reads channel and version from the signed comment; the manifest text is parsed
 * only after that. verify_download compares the length first and then the digest from sha256_file.
 * Nothing is kept between calls, and every failure comes back as an UpdateError.
 */
#include "update/verify.h"

#include "cli/json_reader.h"
#include "core/hex.h"
#include "core/unique_fd.h"
#include "platform/file_calls.h"
#include "update/text_internal.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::update {

namespace json = cli::json;
using internal::trim;

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Strict decoding: padding is required and any foreign character, even a line break inside the
// text, gives nullopt. Callers trim first and check the decoded length themselves, since empty
// text yields an empty vector.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text)
{
    // libsodium takes no null buffers, and an empty text and an empty
    // vector may both have none.
    if (text.empty())
        return std::vector<std::uint8_t>{};
    // Four characters decode to three bytes, so the text's own length is always room enough; the
    // resize below cuts it to the real size.
    std::vector<std::uint8_t> bytes(text.size());
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, libsodium stops at the first foreign character and still reports
    // success, so only the comparison with the end of the text catches trailing characters.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The decoded signature block. `signature` covers the hash of the manifest, while
// `global_signature` covers `signature` followed by the trusted comment, which ties the comment to
// this one manifest.
struct Signature {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The views point into `text`, which must outlive them. A final line break adds no empty line, so
// "a\nb\n" gives two lines, but "a\n\n" gives "a" and an empty one. A carriage return before the
// break is dropped.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<Signature> decode_signature(std::string_view text)
{
    const std::vector<std::string_view> lines = split_lines(text);
    // The four lines are a free comment, the signature, the trusted comment and the global
    // signature. The first is not looked at, as no signature covers it.
    if (lines.size() != 4 || !lines[2].starts_with(kTrustedPrefix))
        return std::nullopt;
    const auto main = base64_decode(trim(lines[1]));
    const auto global = base64_decode(trim(lines[3]));
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The exact sizes must hold
    // before the fixed-length copies below.
    if (!main || main->size() != 74 || !global || global->size() != 64)
        return std::nullopt;
    Signature s;
    std::memcpy(s.algorithm.data(), main->data(), 2);
    std::memcpy(s.key_id.data(), main->data() + 2, 8);
    std::memcpy(s.signature.data(), main->data() + 10, 64);
    std::memcpy(s.global_signature.data(), global->data(), 64);
    // Kept untrimmed, because the global signature is checked over exactly these bytes; trimming
    // here would make a comment with outer spaces fail.
    s.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    const bool prehashed = s.algorithm[0] == 'E' && s.algorithm[1] == 'D';
    // The legacy form still decodes here and is turned down in key_accepts, so verify_manifest
    // reports a bad signature in either case.
    const bool legacy = s.algorithm[0] == 'E' && s.algorithm[1] == 'd';
    if (!prehashed && !legacy)
        return std::nullopt;
    return s;
}

// Legacy signatures ("Ed", over the text itself) are refused: they make
// the signer hash nothing and invite long-message tricks.
bool key_accepts(const PublicKey& key, const Signature& s, std::string_view message)
{
    // The key id only picks the matching key; it proves nothing by itself, and both signature
    // checks below must still pass.
    if (s.key_id != key.key_id || s.algorithm[0] != 'E' || s.algorithm[1] != 'D')
        return false;
    // Prehashed minisign signs the 64-byte BLAKE2b digest of the message, so the digest length
    // must stay at the maximum.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    if (crypto_sign_verify_detached(s.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
        return false;
    // Without this second check the trusted comment could be changed freely, and signed_version
    // takes the channel and version from it.
    std::string global_message(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
    global_message += s.trusted_comment;
    return crypto_sign_verify_detached(s.global_signature.data(),
                                       reinterpret_cast<const unsigned char*>(global_message.data()),
                                       global_message.size(), key.key.data()) == 0;
}

// "quorvex-manifest <channel> <version>"; the version trimmed.
std::optional<SemVer> signed_version(std::string_view comment, UpdateChannel channel)
{
    // The size test guards the index after it, and the space test refuses a longer first word that
    // merely begins with the context.
    if (!comment.starts_with(kManifestContext) || comment.size() <= kManifestContext.size() ||
        comment[kManifestContext.size()] != ' ')
        return std::nullopt;
    comment.remove_prefix(kManifestContext.size() + 1);
    const std::size_t space = comment.find(' ');
    // Exactly one space may precede the channel: with two, the channel reads as empty and does not
    // match.
    if (space == std::string_view::npos || comment.substr(0, space) != channel_name(channel))
        return std::nullopt;
    Result<SemVer> version = SemVer::parse(trim(comment.substr(space + 1)));
    if (!version)
        return std::nullopt;
    return std::move(*version);
}

struct Envelope {
    std::string manifest;
    std::string signature;
};

// Expects a JSON object with the strings `manifest` and `signature`. Other members are skipped, so
// fields can be added later without breaking this reader. Every failure is BadManifest, and
// nothing here has been checked against a key yet.
UpdateResult<Envelope> read_envelope(std::string_view bytes)
{
    auto failure = [bytes](std::string message, std::size_t at) {
        return std::unexpected(UpdateError::bad_manifest(std::move(message) + json::position_suffix(bytes, at)));
    };
    Result<json::Document> document = json::parse(bytes);
    if (!document)
        return std::unexpected(UpdateError::bad_manifest(document.error().message));
    const json::Value& root = document->root;
    if (root.type != json::Value::Type::Object)
        return failure("invalid type: " + json::describe(root) + ", expected struct Envelope", root.end);
    if (Result<void> trailing = json::check_trailing(bytes, *document); !trailing)
        return std::unexpected(UpdateError::bad_manifest(trailing.error().message));
    std::optional<std::string> manifest;
    std::optional<std::string> signature;
    for (const json::Member& member : root.members) {
        std::optional<std::string>* slot = member.key == "manifest"    ? &manifest
                                           : member.key == "signature" ? &signature
                                                                       : nullptr;
        if (!slot)
            continue;
        // A repeated field is refused rather than letting one copy win, so there is no doubt which
        // text the signature belongs to.
        if (slot->has_value())
            return failure("duplicate field `" + member.key + "`", member.key_end);
        if (member.value.type != json::Value::Type::String)
            return failure("invalid type: " + json::describe(member.value) + ", expected a string", member.value.end);
        *slot = member.value.text;
    }
    if (!manifest)
        return failure("missing field `manifest`", root.end);
    if (!signature)
        return failure("missing field `signature`", root.end);
    return Envelope{std::move(*manifest), std::move(*signature)};
}

// Folds only A to Z, independent of the locale; different lengths are unequal.
bool hex_equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Lets sha256_file return early at any point without leaking the context.
struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};

}  // namespace

// 56 base64 characters carry 42 bytes: 2 of tag, 8 of key id, 32 of key. The tag of a key is "Ed"
// even though key_accepts wants "ED" in the signature.
std::optional<PublicKey> decode_public_key(std::string_view text)
{
    const auto bytes = base64_decode(trim(text));
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
        return std::nullopt;
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(key.key.data(), bytes->data() + 10, 32);
    return key;
}

// If no text decodes, the result is empty and verify_manifest then refuses every manifest.
std::vector<PublicKey> decode_public_keys(const std::vector<std::string>& texts)
{
    std::vector<PublicKey> keys;
    for (const std::string& text : texts) {
        if (std::optional<PublicKey> key = decode_public_key(text))
            keys.push_back(*key);
    }
    return keys;
}

UpdateResult<ManifestOutcome> verify_manifest(std::string_view envelope_bytes,
                                              const std::vector<PublicKey>& trusted_keys, UpdateChannel channel)
{
    // sodium_init gives 1 when the library was already set up, so only a negative value is a
    // failure and repeated calls are fine.
    if (sodium_init() < 0)
        return std::unexpected(UpdateError::bad_signature());
    UpdateResult<Envelope> envelope = read_envelope(envelope_bytes);
    if (!envelope)
        return std::unexpected(envelope.error());
    const std::optional<Signature> signature = decode_signature(envelope->signature);
    if (!signature)
        return std::unexpected(UpdateError::bad_signature());
    const PublicKey* signer = nullptr;
    // The first key that accepts is enough, so several keys can be valid side by side.
    for (const PublicKey& key : trusted_keys) {
        if (key_accepts(key, *signature, envelope->manifest)) {
            signer = &key;
            break;
        }
    }
    if (!signer)
        return std::unexpected(UpdateError::bad_signature());
    std::optional<SemVer> version = signed_version(signature->trusted_comment, channel);
    if (!version)
        return std::unexpected(UpdateError::bad_signature());

    // The order matters: the manifest's content is interpreted only once a key has accepted its
    // bytes.
    auto parsed = parse_manifest(envelope->manifest);
    if (!parsed)
        return std::unexpected(UpdateError::bad_manifest(parsed.error()));
    // An empty result means a format this build cannot read; the version from the signed comment
    // is then all that can be reported.
    if (!parsed->has_value())
        return ManifestOutcome(NewerFormat{std::move(*version)});
    Manifest& manifest = **parsed;
    // The signed comment and the manifest body must agree, so a manifest for one channel or
    // version cannot pass under another's comment.
    if (manifest.channel != channel || manifest.version != *version)
        return std::unexpected(UpdateError::bad_signature());
    return ManifestOutcome(std::move(manifest));
}

UpdateResult<std::string> sha256_file(const std::filesystem::path& file)
{
    UniqueFd fd(platform::open_file_for_reading(file));
    if (!fd)
        return std::unexpected(file_error(errno));
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(UpdateError::io("SHA-256 unavailable"));
    std::vector<char> buffer(65'536);
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        // A signal interrupted the read before any data came; the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(file_error(errno));
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    return hex_encode(std::span<const unsigned char>(digest, length));
}

// The length comes first because it is cheap and spares hashing a truncated file. The manifest's
// digest may have outer spaces or capital letters.
UpdateResult<void> verify_download(const std::filesystem::path& file, const Asset& asset)
{
    std::uint64_t size = 0;
    if (platform::file_size(file, size) != 0)
        return std::unexpected(file_error(errno));
    if (size != asset.size)
        return std::unexpected(UpdateError::mismatch());
    UpdateResult<std::string> digest = sha256_file(file);
    if (!digest)
        return std::unexpected(digest.error());
    if (!hex_equal_ignoring_case(*digest, trim(asset.sha256)))
        return std::unexpected(UpdateError::mismatch());
    return {};
}

}  // namespace quorvex::update
