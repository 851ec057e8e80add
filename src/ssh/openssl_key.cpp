// PEM private keys (PKCS#1, SEC1, PKCS#8; legacy DEK-Info and PKCS#8
// encryption) through OpenSSL 3. A passphrase callback is always given, so
// OpenSSL never falls back to prompting on a terminal.

#include "ssh/openssl_key.h"

#include "ssh/key_wire.h"
#include "ssh/openssh_key.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quorvex::ssh::keys {

namespace {

struct BioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
using UniqueBio = std::unique_ptr<BIO, BioFree>;
struct PkeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct BnFree {
    void operator()(BIGNUM* b) const noexcept { BN_clear_free(b); }
};
using UniqueBn = std::unique_ptr<BIGNUM, BnFree>;

struct PassphraseRequest {
    const SecretString* passphrase = nullptr;
    bool asked = false;
};

int passphrase_callback(char* buffer, int size, int /*rwflag*/, void* user)
{
    auto* request = static_cast<PassphraseRequest*>(user);
    request->asked = true;
    if (!request->passphrase)
        return -1;  // no passphrase: fail instead of prompting
    const auto text = request->passphrase->reveal();
    if (text.size() > static_cast<std::size_t>(size))
        return -1;
    std::memcpy(buffer, text.data(), text.size());
    return static_cast<int>(text.size());
}

UniquePkey read_pem(std::string_view text, PassphraseRequest& request)
{
    UniqueBio in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!in)
        return nullptr;
    UniquePkey key(PEM_read_bio_PrivateKey(in.get(), nullptr, passphrase_callback, &request));
    ERR_clear_error();
    return key;
}

std::optional<std::string> bn_bytes(const EVP_PKEY* key, const char* name)
{
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        return std::nullopt;
    UniqueBn bn(raw);
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn.get())), '\0');
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// libssh 0.10 takes an Ed25519 key out of PKCS#8 PEM without its public
// half (the key's type stays unknown and every signature fails), so such a
// key is handed over as OpenSSH text built from its raw halves.
std::expected<SecretString, KeyLoadError> ed25519_as_openssh(const EVP_PKEY* key)
{
    std::string seed(32, '\0');
    std::string public_half(32, '\0');
    WipeOnExit wipe_seed(seed);
    std::size_t seed_size = seed.size();
    std::size_t public_size = public_half.size();
    if (EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(seed.data()), &seed_size) != 1 ||
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(public_half.data()), &public_size) != 1 ||
        seed_size != 32 || public_size != 32) {
        ERR_clear_error();
        return std::unexpected(KeyLoadError{KeyLoadFailure::Unsupported, "cannot read the Ed25519 key"});
    }
    std::string blob;
    put_string(blob, "ssh-ed25519");
    put_string(blob, public_half);
    std::string secret = seed + public_half; // OpenSSH keeps the seed and the public half together
    WipeOnExit wipe_secret(secret);
    std::string fields;
    WipeOnExit wipe_fields(fields);
    put_string(fields, "ssh-ed25519");
    put_string(fields, public_half);
    put_string(fields, secret);
    return write_openssh_private_key(blob, fields, "");
}

struct SigFree {
    void operator()(X509_SIG* s) const noexcept { X509_SIG_free(s); }
};

template <typename T, void (*Free)(T*)> struct AsnFree {
    void operator()(T* p) const noexcept { Free(p); }
};

std::optional<std::uint64_t> integer_value(const ASN1_INTEGER* value)
{
    std::uint64_t out = 0;
    if (!value || ASN1_INTEGER_get_uint64(&out, value) != 1)
        return std::nullopt;
    return out;
}

std::string too_much(const char* what, std::uint64_t asked)
{
    return std::string(what) + " asks for " + std::to_string(asked);
}

// The passphrase derivation an encrypted PKCS#8 key asks for, checked before
// OpenSSL runs it: a hostile file could otherwise name 2^31 PBKDF2 iterations
// (minutes) or an scrypt parallelism that runs for hours. Returns the refusal,
// or nothing when the key is not encrypted PKCS#8 or asks a sane amount.
std::optional<KeyLoadError> excessive_pkcs8_work(std::string_view text)
{
    if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") == std::string_view::npos)
        return std::nullopt;
    UniqueBio in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    std::unique_ptr<X509_SIG, SigFree> sig(in ? PEM_read_bio_PKCS8(in.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    if (!sig)
        return std::nullopt;  // unreadable: OpenSSL refuses it without deriving anything
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(sig.get(), &algorithm, nullptr);
    const KeyLoadError unreadable{KeyLoadFailure::ExcessiveWork, "unreadable derivation parameters"};
    if (!algorithm || !algorithm->parameter)
        return std::nullopt;
    const int scheme = OBJ_obj2nid(algorithm->algorithm);
    if (scheme != NID_pbes2) {
        // PKCS#12-style schemes carry their iteration count directly.
        std::unique_ptr<PBEPARAM, AsnFree<PBEPARAM, PBEPARAM_free>> pbe(static_cast<PBEPARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
        ERR_clear_error();
        if (!pbe)
            return std::nullopt;
        const auto iterations = integer_value(pbe->iter);
        if (!iterations)
            return unreadable;
        if (*iterations > kMaxPbkdf2Iterations)
            return KeyLoadError{KeyLoadFailure::ExcessiveWork, too_much("PBE", *iterations) + " iterations"};
        return std::nullopt;
    }
    std::unique_ptr<PBE2PARAM, AsnFree<PBE2PARAM, PBE2PARAM_free>> pbe2(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
    ERR_clear_error();
    if (!pbe2 || !pbe2->keyfunc || !pbe2->keyfunc->parameter)
        return std::nullopt;
    const int derivation = OBJ_obj2nid(pbe2->keyfunc->algorithm);
    if (derivation == NID_id_pbkdf2) {
        std::unique_ptr<PBKDF2PARAM, AsnFree<PBKDF2PARAM, PBKDF2PARAM_free>> kdf(static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
        ERR_clear_error();
        if (!kdf)
            return std::nullopt;
        const auto iterations = integer_value(kdf->iter);
        if (!iterations)
            return unreadable;
        if (*iterations > kMaxPbkdf2Iterations)
            return KeyLoadError{KeyLoadFailure::ExcessiveWork, too_much("PBKDF2", *iterations) + " iterations"};
        return std::nullopt;
    }
    if (derivation == NID_id_scrypt) {
        std::unique_ptr<SCRYPT_PARAMS, AsnFree<SCRYPT_PARAMS, SCRYPT_PARAMS_free>> kdf(static_cast<SCRYPT_PARAMS*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter)));
        ERR_clear_error();
        if (!kdf)
            return std::nullopt;
        const auto n = integer_value(kdf->costParameter);
        const auto r = integer_value(kdf->blockSize);
        const auto p = integer_value(kdf->parallelizationParameter);
        if (!n || !r || !p)
            return unreadable;
        // Compared by division, so that no product of the three can overflow.
        const bool excessive = *n > kMaxScryptWork || *r > kMaxScryptWork / std::max<std::uint64_t>(*n, 1) ||
                               *p > kMaxScryptWork / std::max<std::uint64_t>(*n * *r, 1);
        if (excessive)
            return KeyLoadError{KeyLoadFailure::ExcessiveWork, "scrypt asks for N=" + std::to_string(*n) +
                                                                   " r=" + std::to_string(*r) + " p=" +
                                                                   std::to_string(*p)};
    }
    return std::nullopt;
}

}  // namespace

std::expected<SecretString, KeyLoadError> pem_to_plain_pem(std::string_view text, const SecretString* passphrase)
{
    // Refused before anyone is asked for a passphrase that would only start the work.
    if (auto refusal = excessive_pkcs8_work(text))
        return std::unexpected(std::move(*refusal));
    PassphraseRequest request{passphrase, false};
    UniquePkey key = read_pem(text, request);
    if (!key) {
        if (request.asked && !passphrase)
            return std::unexpected(KeyLoadError{KeyLoadFailure::NeedsPassphrase, "encrypted PEM key"});
        if (request.asked)
            return std::unexpected(KeyLoadError{KeyLoadFailure::WrongPassphrase, "the passphrase did not open it"});
        return std::unexpected(KeyLoadError{KeyLoadFailure::Unrecognised, "not a PEM private key"});
    }
    if (EVP_PKEY_is_a(key.get(), "ED25519"))
        return ed25519_as_openssh(key.get());
    // Secure memory: the plain key never sits in ordinary heap pages.
    UniqueBio out(BIO_new(BIO_s_secmem()));
    if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        return std::unexpected(KeyLoadError{KeyLoadFailure::Unsupported, "cannot re-encode the key"});
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(out.get(), &data);
    return SecretString(std::string_view(data, static_cast<std::size_t>(size)));
}

std::optional<std::string> openssh_fields_from_pem(std::string_view pem)
{
    PassphraseRequest request;
    UniquePkey key = read_pem(pem, request);
    if (!key)
        return std::nullopt;
    std::string fields;
    if (EVP_PKEY_is_a(key.get(), "RSA")) {
        auto n = bn_bytes(key.get(), OSSL_PKEY_PARAM_RSA_N);
        auto e = bn_bytes(key.get(), OSSL_PKEY_PARAM_RSA_E);
        auto d = bn_bytes(key.get(), OSSL_PKEY_PARAM_RSA_D);
        auto p = bn_bytes(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
        auto q = bn_bytes(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
        auto iqmp = bn_bytes(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
        if (!n || !e || !d || !p || !q || !iqmp)
            return std::nullopt;
        put_string(fields, "ssh-rsa");
        for (auto* part : {&*n, &*e, &*d, &*iqmp, &*p, &*q}) {
            put_mpint(fields, *part);
            wipe_string(*part);
        }
        return fields;
    }
    if (EVP_PKEY_is_a(key.get(), "EC")) {
        char group[64] = {};
        std::size_t group_size = 0;
        if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &group_size) != 1)
            return std::nullopt;
        const std::string_view name(group, group_size);
        std::string curve;
        if (name == "prime256v1" || name == "P-256")
            curve = "nistp256";
        else if (name == "secp384r1" || name == "P-384")
            curve = "nistp384";
        else if (name == "secp521r1" || name == "P-521")
            curve = "nistp521";
        else
            return std::nullopt;
        std::vector<unsigned char> point(256);
        std::size_t point_size = 0;
        if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                            &point_size) != 1)
            return std::nullopt;
        auto scalar = bn_bytes(key.get(), OSSL_PKEY_PARAM_PRIV_KEY);
        if (!scalar)
            return std::nullopt;
        put_string(fields, "ecdsa-sha2-" + curve);
        put_string(fields, curve);
        put_string(fields, std::string_view(reinterpret_cast<const char*>(point.data()), point_size));
        put_mpint(fields, *scalar);
        wipe_string(*scalar);
        return fields;
    }
    return std::nullopt;
}

}  // namespace quorvex::ssh::keys
