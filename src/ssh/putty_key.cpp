// PuTTY private-key files (PPK versions 2 and 3): the headers, the public
// half, decryption (SHA-1 key derivation for version 2, Argon2 for 3),
// the MAC check, and conversion into an OpenSSH text for libssh.

#include "ssh/putty_key.h"

#include "core/utf8.h"
#include "ssh/key_wire.h"
#include "ssh/openssh_key.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <charconv>
#include <map>
#include <vector>

namespace quorvex::ssh::keys {

namespace {

// Both markers have the same length, and parse() relies on that when it cuts off either one using
// the size of kV2.
constexpr std::string_view kV2 = "PuTTY-User-Key-File-2:";
constexpr std::string_view kV3 = "PuTTY-User-Key-File-3:";
constexpr std::string_view kMacKeyLabel = "putty-private-key-file-mac-key";

KeyLoadError malformed(std::string detail)
{
    return KeyLoadError{KeyLoadFailure::Unrecognised, std::move(detail)};
}

// The declared destructor suppresses the implicit move, so returning a PuttyFile copies it, and
// each copy wipes its own private_blob.
struct PuttyFile {
    KeyFormat format = KeyFormat::PuttyV3;
    std::string algorithm;
    std::string encryption;
    std::string comment;
    std::string public_blob;
    std::string private_blob;  // as stored (encrypted unless encryption is "none")
    std::string mac;           // raw bytes
    // Holds the fields parse() does not know by name, such as the Argon2 ones. std::less<> allows
    // lookups by string_view without building a string.
    std::map<std::string, std::string, std::less<>> headers;

    ~PuttyFile() { wipe_string(private_blob); }
};

// Hands out views into the text, which must therefore outlive the reader and its lines.
class LineReader {
public:
    explicit LineReader(std::string_view text) : m_text(text) {}
    std::optional<std::string_view> next()
    {
        // The position moves one past the end after the last line, which is what ends the reading.
        // Text that ends in a newline yields one more empty line first: "a\n" gives "a", then "",
        // then nothing.
        if (m_pos > m_text.size())
            return std::nullopt;
        auto end = m_text.find('\n', m_pos);
        if (end == std::string_view::npos)
            end = m_text.size();
        auto line = m_text.substr(m_pos, end - m_pos);
        m_pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        return line;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// Splits at the first colon followed by a space, so a value may contain more of them: "Comment: a:
// b" gives "a: b". A line without that pair is no header.
std::optional<std::pair<std::string_view, std::string_view>> header(std::string_view line)
{
    const auto colon = line.find(": ");
    if (colon == std::string_view::npos)
        return std::nullopt;
    return std::pair{line.substr(0, colon), line.substr(colon + 2)};
}

// The whole text must be digits; an empty string, "+12" and "12 " all yield nothing.
std::optional<unsigned long> number(std::string_view text)
{
    unsigned long value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Takes the counted lines from the caller's reader, so parse() resumes at the header after them.
// The limit of 1024 bounds how much a file can make it collect, and running out of lines is a
// failure.
std::optional<std::string> base64_lines(LineReader& lines, std::string_view count_text)
{
    auto count = number(count_text);
    if (!count || *count > 1024)
        return std::nullopt;
    std::string joined;
    for (unsigned long i = 0; i < *count; ++i) {
        auto line = lines.next();
        if (!line)
            return std::nullopt;
        joined.append(*line);
    }
    auto decoded = base64_decode(joined);
    // The private lines pass through here too, so the joined text is wiped whether or not it
    // decoded.
    wipe_string(joined);
    return decoded;
}

// Checks the structure only; the MAC has to wait for keys that may depend on a passphrase. Fields
// may come in any order. When one repeats, the last wins for those named below, but the first is
// kept for those stored in headers.
std::expected<PuttyFile, KeyLoadError> parse(std::string_view text)
{
    PuttyFile file;
    LineReader lines(text);
    auto first = lines.next();
    if (!first)
        return std::unexpected(malformed("empty"));
    if (first->starts_with(kV2))
        file.format = KeyFormat::PuttyV2;
    else if (!first->starts_with(kV3))
        return std::unexpected(malformed("not a PuTTY key"));
    file.algorithm = std::string(trim_white_space(first->substr(kV2.size())));

    bool have_public = false;
    bool have_private = false;
    bool have_mac = false;
    while (auto line = lines.next()) {
        if (trim_white_space(*line).empty())
            continue;
        auto field = header(*line);
        if (!field)
            return std::unexpected(malformed("bad header line"));
        auto [name, value] = *field;
        if (name == "Public-Lines") {
            auto blob = base64_lines(lines, value);
            if (!blob)
                return std::unexpected(malformed("bad public lines"));
            file.public_blob = std::move(*blob);
            have_public = true;
        } else if (name == "Private-Lines") {
            auto blob = base64_lines(lines, value);
            if (!blob)
                return std::unexpected(malformed("bad private lines"));
            file.private_blob = std::move(*blob);
            have_private = true;
        } else if (name == "Private-MAC") {
            auto mac = hex_decode(trim_white_space(value));
            if (!mac)
                return std::unexpected(malformed("bad MAC"));
            file.mac = std::move(*mac);
            have_mac = true;
        } else if (name == "Encryption") {
            file.encryption = std::string(trim_white_space(value));
        } else if (name == "Comment") {
            // Left untrimmed because the MAC covers the comment; dropping a trailing space would
            // make mac_matches fail.
            file.comment = std::string(value);
        } else {
            file.headers.emplace(std::string(name), std::string(trim_white_space(value)));
        }
    }
    // An empty encryption value counts as missing, whereas an empty comment is accepted.
    if (!have_public || !have_private || !have_mac || file.encryption.empty())
        return std::unexpected(malformed("missing PuTTY fields"));
    // The two names must agree because openssh_fields picks the layout by the header's name and
    // skips the one inside the blob.
    auto inner = blob_algorithm(file.public_blob);
    if (!inner || *inner != file.algorithm)
        return std::unexpected(malformed("public blob does not match the algorithm"));
    if (file.encryption != "none" && file.encryption != "aes256-cbc")
        return std::unexpected(KeyLoadError{KeyLoadFailure::Unsupported, "PuTTY cipher " + file.encryption});
    return file;
}

// Hashes b directly after a as one message and returns the 20 raw bytes.
std::string sha1(std::string_view a, std::string_view b)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, a.data(), a.size());
    EVP_DigestUpdate(ctx, b.data(), b.size());
    EVP_DigestFinal_ex(ctx, out.data(), &size);
    EVP_MD_CTX_free(ctx);
    std::string digest(reinterpret_cast<const char*>(out.data()), size);
    // The digest serves as key material in derive(), so the local buffer is cleared as well.
    OPENSSL_cleanse(out.data(), out.size());
    return digest;
}

// derive() fills only what the file needs: without encryption there is no cipher key or IV, and in
// version 3 no MAC key either.
struct Secrets {
    std::string cipher_key;  // 32 bytes
    std::string iv;          // 16 bytes
    std::string mac_key;
    ~Secrets()
    {
        wipe_string(cipher_key);
        wipe_string(iv);
        wipe_string(mac_key);
    }
};

struct Argon2Parameters {
    argon2_type type = Argon2_id;
    std::uint32_t memory_kib = 0;
    std::uint32_t passes = 0;
    std::uint32_t parallelism = 0;
    std::string salt;
};

// The Argon2 header lines of a version 3 file, refused when they ask for
// more work than any real key does.
std::expected<Argon2Parameters, KeyLoadError> argon2_parameters(const PuttyFile& file)
{
    auto find = [&file](std::string_view name) -> std::optional<std::string_view> {
        auto it = file.headers.find(name);
        if (it == file.headers.end())
            return std::nullopt;
        return std::string_view(it->second);
    };
    // All five fields are required; one that is absent makes the file malformed instead of falling
    // back to a default.
    auto kdf = find("Key-Derivation");
    auto memory = find("Argon2-Memory");
    auto passes = find("Argon2-Passes");
    auto parallelism = find("Argon2-Parallelism");
    auto salt_hex = find("Argon2-Salt");
    if (!kdf || !memory || !passes || !parallelism || !salt_hex)
        return std::unexpected(malformed("missing Argon2 parameters"));
    Argon2Parameters parameters;
    if (*kdf == "Argon2d")
        parameters.type = Argon2_d;
    else if (*kdf == "Argon2i")
        parameters.type = Argon2_i;
    else if (*kdf != "Argon2id")
        return std::unexpected(KeyLoadError{KeyLoadFailure::Unsupported, "PuTTY key derivation " + std::string(*kdf)});
    auto m = number(*memory);
    auto t = number(*passes);
    auto p = number(*parallelism);
    auto salt = hex_decode(*salt_hex);
    // Bounds (1 GiB, 10000 passes) keep a hostile file from exhausting memory.
    if (!m || !t || !p || !salt || *m > 1024 * 1024 || *t > 10000 || *p > 64 || *p == 0)
        return std::unexpected(malformed("bad Argon2 parameters"));
    // Each factor can be within its own bound while the product is still too much work. The
    // product is formed in 64 bits because 1048576 x 10000 = 10485760000 does not fit in 32.
    if (std::uint64_t{*m} * *t > kMaxArgon2KibPasses)
        return std::unexpected(KeyLoadError{KeyLoadFailure::ExcessiveWork,
                                            "Argon2 asks for " + std::to_string(*m) + " KiB x " + std::to_string(*t) +
                                                " passes"});
    // The bounds above make these narrowing casts lossless.
    parameters.memory_kib = static_cast<std::uint32_t>(*m);
    parameters.passes = static_cast<std::uint32_t>(*t);
    parameters.parallelism = static_cast<std::uint32_t>(*p);
    parameters.salt = std::move(*salt);
    return parameters;
}

// One Argon2 run yields 80 bytes, cut into the cipher key (0 to 31), the IV (32 to 47) and the MAC
// key (48 to 79). The cuts must add up to the requested size, since Argon2 output of another
// length differs from its first byte on.
std::expected<void, KeyLoadError> derive_v3(const PuttyFile& file, std::string_view passphrase, Secrets& out)
{
    auto parameters = argon2_parameters(file);
    if (!parameters)
        return std::unexpected(parameters.error());
    std::array<unsigned char, 80> derived{};
    const int rc = argon2_hash(parameters->passes, parameters->memory_kib, parameters->parallelism, passphrase.data(),
                               passphrase.size(), parameters->salt.data(), parameters->salt.size(), derived.data(),
                               derived.size(), nullptr, 0, parameters->type, ARGON2_VERSION_13);
    if (rc != ARGON2_OK)
        return std::unexpected(malformed(std::string("Argon2: ") + argon2_error_message(rc)));
    const auto* bytes = reinterpret_cast<const char*>(derived.data());
    out.cipher_key.assign(bytes, 32);
    out.iv.assign(bytes + 32, 16);
    out.mac_key.assign(bytes + 48, 32);
    OPENSSL_cleanse(derived.data(), derived.size());
    return {};
}

// Fills the secrets according to file version and encryption. Version 2 needs a MAC key even
// without encryption, made from the label and an empty passphrase; version 3 then uses an empty
// key.
std::expected<void, KeyLoadError> derive(const PuttyFile& file, const SecretString* passphrase, Secrets& out)
{
    const bool encrypted = file.encryption != "none";
    // A passphrase supplied for an unencrypted file is ignored; letting it into the MAC key would
    // make a good version 2 file fail its check.
    const std::string_view pass = encrypted && passphrase ? passphrase->reveal() : std::string_view{};
    if (file.format == KeyFormat::PuttyV2) {
        out.mac_key = sha1(kMacKeyLabel, pass);
        if (encrypted) {
            // The counters are four-byte numbers, 0 and 1, with explicit lengths because of their
            // zero bytes. Two digests give 20 + 20 = 40 bytes, of which the first 32 become the
            // AES-256 key. Version 2 uses an IV of zeros.
            std::string counter0(4, '\0');
            std::string counter1("\0\0\0\1", 4);
            out.cipher_key = sha1(counter0, pass) + sha1(counter1, pass);
            out.cipher_key.resize(32);
            out.iv.assign(16, '\0');
        }
        return {};
    }
    if (!encrypted)
        return {};  // version 3 without encryption: empty MAC key
    return derive_v3(file, pass, out);
}

// The input must be whole 16-byte blocks, and with padding switched off the output has the same
// length. A wrong key therefore does not fail here; it yields garbage that mac_matches then
// rejects.
std::optional<std::string> decrypt(std::string_view data, const Secrets& secrets)
{
    if (data.size() % 16 != 0)
        return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The spare block is there because OpenSSL may write up to nearly one block more than the
    // input of an update.
    std::string out(data.size() + 16, '\0');
    int written = 0;
    int final_written = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr,
                                 reinterpret_cast<const unsigned char*>(secrets.cipher_key.data()),
                                 reinterpret_cast<const unsigned char*>(secrets.iv.data())) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &final_written) == 1;
    // Freed before the result is looked at, so that both outcomes release it.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        wipe_string(out);
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written + final_written));
    return out;
}

// Recomputes the MAC over five fields in fixed order. The private part goes in decrypted, with its
// padding still attached, so this can run only after decrypt(). Because the comment and the
// encryption name are covered too, editing either in the file breaks the match.
bool mac_matches(const PuttyFile& file, std::string_view plain_private, const Secrets& secrets)
{
    std::string data;
    put_string(data, file.algorithm);
    put_string(data, file.encryption);
    put_string(data, file.comment);
    put_string(data, file.public_blob);
    put_string(data, plain_private);
    // The version decides the hash and so the expected length: 20 bytes for version 2, 32 for
    // version 3.
    const EVP_MD* md = file.format == KeyFormat::PuttyV2 ? EVP_sha1() : EVP_sha256();
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int size = 0;
    // An empty key still gets a real address with length 0, since OpenSSL's HMAC functions give a
    // null key pointer a meaning of its own.
    static const unsigned char kEmpty = 0;
    const void* key = secrets.mac_key.empty() ? static_cast<const void*>(&kEmpty) : secrets.mac_key.data();
    HMAC(md, key, static_cast<int>(secrets.mac_key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac.data(), &size);
    wipe_string(data);
    // The length is compared first because CRYPTO_memcmp reads that many bytes from both sides.
    // Its running time does not reveal where they differ.
    return size == file.mac.size() && CRYPTO_memcmp(mac.data(), file.mac.data(), size) == 0;
}

// The PuTTY private blob (after the public one) as the fields of an OpenSSH
// private section.
std::optional<std::string> openssh_fields(const PuttyFile& file, std::string_view plain_private)
{
    // Each string() call moves its reader on, so the order of the reads below is the order of the
    // fields in the PuTTY blobs.
    WireReader pub(file.public_blob);
    WireReader priv(plain_private);
    (void)pub.string();  // the algorithm name, checked by parse()
    std::string fields;
    put_string(fields, file.algorithm);
    if (file.algorithm == "ssh-rsa") {
        auto e = pub.string();
        auto n = pub.string();
        auto d = priv.string();
        auto p = priv.string();
        auto q = priv.string();
        auto iqmp = priv.string();
        if (!e || !n || !d || !p || !q || !iqmp)
            return std::nullopt;
        // OpenSSH wants a different order: PuTTY stores e, n in the public blob and d, p, q, iqmp
        // in the private one, and here n comes first and iqmp ahead of the primes.
        for (auto part : {*n, *e, *d, *iqmp, *p, *q})
            put_string(fields, part);
        return fields;
    }
    if (file.algorithm == "ssh-ed25519") {
        auto public_point = pub.string();
        auto seed = priv.string();
        // A seed shorter than 32 bytes is fine and gets filled up below; a longer one is refused,
        // as resize would cut it.
        if (!public_point || public_point->size() != 32 || !seed || seed->size() > 32)
            return std::nullopt;
        // PuTTY writes the scalar little-endian and may drop high zero bytes.
        std::string secret(*seed);
        // A stored seed of 31 bytes gains one zero at the end. With the 32-byte public point
        // appended, the secret field is always 64 bytes, and the public point also goes in front
        // as a field of its own.
        secret.resize(32, '\0');
        secret.append(*public_point);
        put_string(fields, *public_point);
        put_string(fields, secret);
        wipe_string(secret);
        return fields;
    }
    // Covers every curve with this prefix, since the curve name, point and scalar are passed on
    // unchanged.
    if (file.algorithm.starts_with("ecdsa-sha2-")) {
        auto curve = pub.string();
        auto point = pub.string();
        auto scalar = priv.string();
        if (!curve || !point || !scalar)
            return std::nullopt;
        put_string(fields, *curve);
        put_string(fields, *point);
        put_string(fields, *scalar);
        return fields;
    }
    return std::nullopt;
}

}  // namespace

// Tests the marker only; a text that passes may still be refused by parse().
bool looks_like_putty_key(std::string_view text)
{
    return text.starts_with(kV2) || text.starts_with(kV3);
}

// Tells what can be known without a passphrase. An unencrypted file gets its MAC checked here, but
// for an encrypted one a damaged file shows up only in putty_to_openssh.
std::expected<PuttyKeyInfo, KeyLoadError> inspect_putty_key(std::string_view text)
{
    auto file = parse(text);
    if (!file)
        return std::unexpected(file.error());
    PuttyKeyInfo info;
    info.format = file->format;
    info.public_key = PublicKey{file->algorithm, file->public_blob, file->comment};
    info.encrypted = file->encryption != "none";
    // Refused before anyone is asked for a passphrase that would only start the work.
    if (info.encrypted && file->format == KeyFormat::PuttyV3) {
        auto parameters = argon2_parameters(*file);
        if (!parameters)
            return std::unexpected(parameters.error());
    }
    if (!info.encrypted) {
        // Without encryption the stored blob is already the plain one, so it goes straight into
        // the MAC check and no passphrase is needed.
        Secrets secrets;
        auto derived = derive(*file, nullptr, secrets);
        if (!derived)
            return std::unexpected(derived.error());
        if (!mac_matches(*file, file->private_blob, secrets))
            return std::unexpected(malformed("PuTTY MAC mismatch"));
    }
    return info;
}

// The order matters: keys are derived, the private part is decrypted, the MAC is checked, and only
// then does openssh_fields interpret the bytes. Converting before the check could turn the garbage
// of a wrong passphrase into a key.
std::expected<SecretString, KeyLoadError> putty_to_openssh(std::string_view text, const SecretString* passphrase)
{
    auto file = parse(text);
    if (!file)
        return std::unexpected(file.error());
    const bool encrypted = file->encryption != "none";
    // A null pointer means that no passphrase was given. An empty one counts as given, is tried,
    // and is judged by the MAC.
    if (encrypted && !passphrase)
        return std::unexpected(KeyLoadError{KeyLoadFailure::NeedsPassphrase, "encrypted PuTTY key"});
    Secrets secrets;
    auto derived = derive(*file, passphrase, secrets);
    if (!derived)
        return std::unexpected(derived.error());
    std::string plain;
    // Set up while the string is still empty, so that each return below leaves it wiped.
    WipeOnExit wipe(plain);
    if (encrypted) {
        auto decrypted = decrypt(file->private_blob, secrets);
        if (!decrypted)
            return std::unexpected(malformed("bad encrypted length"));
        plain = std::move(*decrypted);
    } else {
        plain = file->private_blob;
    }
    // A wrong passphrase and a tampered file look the same: the MAC fails.
    if (!mac_matches(*file, plain, secrets))
        return std::unexpected(KeyLoadError{encrypted ? KeyLoadFailure::WrongPassphrase : KeyLoadFailure::Unrecognised,
                                            "PuTTY MAC mismatch"});
    auto fields = openssh_fields(*file, plain);
    if (!fields)
        return std::unexpected(KeyLoadError{KeyLoadFailure::Unsupported, "PuTTY key algorithm " + file->algorithm});
    // The converted fields contain the private numbers again, so they need the same wiping as the
    // decrypted text.
    WipeOnExit wipe_fields(*fields);
    // The public blob goes over unchanged; only the private fields had to be rearranged.
    return write_openssh_private_key(file->public_blob, *fields, file->comment);
}

}  // namespace quorvex::ssh::keys
