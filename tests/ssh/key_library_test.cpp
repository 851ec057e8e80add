// The key library against real keys made at test time by ssh-keygen and
// puttygen: inspection, loading with and without passphrases, refusals,
// fingerprints and the encoder (checked by ssh-keygen reading our output).

#include "ssh/key_library.h"

#include "support/process.h"
#include "support/result_matchers.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <map>
#include <sys/stat.h>
#include <memory>

namespace quorvex::ssh {
namespace {

using testing::HasSubstr;
using namespace quorvex::testing_support;

constexpr const char* kPassphrase = "fixture-pass-1";

// Keys made once per suite; each case names a file in the fixture folder.
class KeyFixtures {
public:
    KeyFixtures()
    {
        write_file(m_dir / "pass.txt", kPassphrase);
        write_file(m_dir / "empty.txt", "");
        const std::string d = m_dir.path().string();
        const std::string script = "set -e; cd '" + d + "';" R"(
            k() { ssh-keygen -q "$@"; }
            k -t ed25519 -N '' -C 'ed comment' -f ed
            k -t ed25519 -N fixture-pass-1 -C 'ed enc' -f ed_enc
            k -t rsa -b 2048 -N '' -C rsa -f rsa
            k -t rsa -b 2048 -N fixture-pass-1 -f rsa_enc
            k -t ecdsa -b 256 -N '' -C ec -f ec
            k -t ecdsa -b 384 -N fixture-pass-1 -f ec_enc
            k -t rsa -b 2048 -N '' -m PEM -f rsa_pem
            k -t rsa -b 2048 -N fixture-pass-1 -m PEM -f rsa_pem_enc
            k -t ecdsa -b 256 -N '' -m PEM -f ec_pem
            k -t rsa -b 2048 -N '' -m PKCS8 -f rsa_p8
            k -t rsa -b 2048 -N fixture-pass-1 -m PKCS8 -f rsa_p8_enc
            k -t ecdsa -b 256 -N '' -m PKCS8 -f ec_p8
            p() { puttygen "$1" -O private -o "$2" $3 --new-passphrase "$4"; cp "$1.pub" "$2.pub"; }
            p ed ed_v3.ppk '' empty.txt
            p ed ed_v3_enc.ppk '' pass.txt
            p ed ed_v2.ppk '--ppk-param version=2' empty.txt
            p ed ed_v2_enc.ppk '--ppk-param version=2' pass.txt
            p rsa rsa_v3_enc.ppk '' pass.txt
            p rsa rsa_v2.ppk '--ppk-param version=2' empty.txt
            p ec ec_v3.ppk '' empty.txt
            p ec ec_v2_enc.ppk '--ppk-param version=2' pass.txt
            # Ed25519 in PKCS#8 as OpenSSL writes it; the public line is built
            # from OpenSSL's own public half, not by the code under test.
            openssl genpkey -algorithm ED25519 -out ed_p8 2>/dev/null
            openssl pkcs8 -topk8 -in ed_p8 -passout pass:fixture-pass-1 -out ed_p8_enc
            b64=$( { printf '\0\0\0\013ssh-ed25519\0\0\0\040'; openssl pkey -in ed_p8 -pubout -outform DER | tail -c 32; } | base64 -w0)
            echo "ssh-ed25519 $b64" > ed_p8.pub; cp ed_p8.pub ed_p8_enc.pub
            # Hostile derivation costs: ssh-keygen's own key with 2^32-1 bcrypt
            # rounds, puttygen's with 1 GiB x 10000 Argon2 passes.
            python3 - <<'PY'
import base64, struct
lines = open('ed_enc').read().split('\n')
raw = bytearray(base64.b64decode(''.join(lines[1:-2])))
at = raw.index(b'bcrypt') + 6 + 4 + 4 + 16   # kdf name, options length, salt length, salt
assert struct.unpack('>I', raw[at:at + 4])[0] == 16
raw[at:at + 4] = struct.pack('>I', 0xFFFFFFFF)
body = base64.b64encode(bytes(raw)).decode()
open('ed_rounds', 'w').write(lines[0] + '\n' + '\n'.join(body[i:i + 70] for i in range(0, len(body), 70)) + '\n' + lines[-2] + '\n')
# ed_enc stating the public half of ed: one key shown, another inside.
other = base64.b64decode(open('ed.pub').read().split()[1])[-32:]
lines = open('ed_enc').read().split('\n')
raw = bytearray(base64.b64decode(''.join(lines[1:-2])))
own = base64.b64decode(open('ed_enc.pub').read().split()[1])[-32:]
at = raw.index(own)
raw[at:at + 32] = other
body = base64.b64encode(bytes(raw)).decode()
open('ed_swapped', 'w').write(lines[0] + '\n' + '\n'.join(body[i:i + 70] for i in range(0, len(body), 70)) + '\n' + lines[-2] + '\n')
text = open('ed_v3_enc.ppk').read()
import re
text = re.sub(r'Argon2-Memory: \d+', 'Argon2-Memory: 1048576', text)
text = re.sub(r'Argon2-Passes: \d+', 'Argon2-Passes: 10000', text)
open('ed_argon2.ppk', 'w').write(text)
PY
        )";
        const auto made = run_shell(script, {}, std::chrono::seconds(120));
        m_ok = made.exit_code == 0;
        m_error = made.err;
    }

    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    std::filesystem::path path(std::string_view name) const { return m_dir / name; }
    std::string text(std::string_view name) const { return read_file(path(name)); }
    // The ".pub" line ssh-keygen wrote next to the private key.
    PublicKey public_key(std::string_view name) const
    {
        auto key = parse_public_key_line(text(std::string(name) + ".pub"));
        return key.value_or(PublicKey{});
    }

private:
    TempDir m_dir{"qv-keys"};
    bool m_ok = false;
    std::string m_error;
};

class KeyLibraryTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_keys = new KeyFixtures(); }
    static void TearDownTestSuite()
    {
        delete s_keys;
        s_keys = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_keys->ok()) << s_keys->error(); }
    static const KeyFixtures& keys() { return *s_keys; }

private:
    static KeyFixtures* s_keys;
};
KeyFixtures* KeyLibraryTest::s_keys = nullptr;

struct InspectCase {
    const char* name;
    const char* file;
    bool needs_passphrase;
    bool public_known;
    const char* comment;  // of the inspected public half, when known
    KeyFormat format;
};

const InspectCase kInspectCases[] = {
    {"openssh_ed25519", "ed", false, true, "ed comment", KeyFormat::OpenSsh},
    {"openssh_ed25519_encrypted", "ed_enc", true, true, "", KeyFormat::OpenSsh},
    {"openssh_rsa", "rsa", false, true, "rsa", KeyFormat::OpenSsh},
    {"openssh_rsa_encrypted", "rsa_enc", true, true, "", KeyFormat::OpenSsh},
    {"openssh_ecdsa", "ec", false, true, "ec", KeyFormat::OpenSsh},
    {"openssh_ecdsa384_encrypted", "ec_enc", true, true, "", KeyFormat::OpenSsh},
    {"pem_rsa", "rsa_pem", false, true, "", KeyFormat::Pem},
    {"pem_rsa_dek_info", "rsa_pem_enc", true, false, "", KeyFormat::Pem},
    {"pem_sec1_ecdsa", "ec_pem", false, true, "", KeyFormat::Pem},
    {"pkcs8_rsa", "rsa_p8", false, true, "", KeyFormat::Pkcs8},
    {"pkcs8_rsa_encrypted", "rsa_p8_enc", true, false, "", KeyFormat::Pkcs8},
    {"pkcs8_ecdsa", "ec_p8", false, true, "", KeyFormat::Pkcs8},
    {"ppk3_ed25519", "ed_v3.ppk", false, true, "ed comment", KeyFormat::PuttyV3},
    {"ppk3_ed25519_encrypted", "ed_v3_enc.ppk", true, false, "", KeyFormat::PuttyV3},
    {"ppk2_ed25519", "ed_v2.ppk", false, true, "ed comment", KeyFormat::PuttyV2},
    {"ppk2_ed25519_encrypted", "ed_v2_enc.ppk", true, false, "", KeyFormat::PuttyV2},
    {"ppk3_rsa_encrypted", "rsa_v3_enc.ppk", true, false, "", KeyFormat::PuttyV3},
    {"ppk2_rsa", "rsa_v2.ppk", false, true, "rsa", KeyFormat::PuttyV2},
    {"ppk3_ecdsa", "ec_v3.ppk", false, true, "ec", KeyFormat::PuttyV3},
    {"ppk2_ecdsa_encrypted", "ec_v2_enc.ppk", true, false, "", KeyFormat::PuttyV2},
    {"pkcs8_ed25519", "ed_p8", false, true, "", KeyFormat::Pkcs8},
    {"pkcs8_ed25519_encrypted", "ed_p8_enc", true, false, "", KeyFormat::Pkcs8},
};

class KeyInspection : public KeyLibraryTest, public testing::WithParamInterface<InspectCase> {};

TEST_P(KeyInspection, ReportsPassphraseAndPublicHalf)
{
    const InspectCase& c = GetParam();
    const std::string text = keys().text(c.file);
    auto inspected = inspect_private_key(text);
    ASSERT_TRUE(inspected.has_value()) << static_cast<int>(inspected.error());
    EXPECT_EQ(inspected->needs_passphrase, c.needs_passphrase);
    ASSERT_EQ(inspected->public_key.has_value(), c.public_known);
    if (c.public_known) {
        const PublicKey expected = keys().public_key(c.file);
        EXPECT_EQ(inspected->public_key->algorithm, expected.algorithm);
        EXPECT_EQ(inspected->public_key->blob, expected.blob);
        EXPECT_EQ(inspected->public_key->comment, c.comment);
        EXPECT_EQ(inspected->format, c.format);
    }
}

TEST_P(KeyInspection, LoadsWithThePassphraseOnly)
{
    const InspectCase& c = GetParam();
    const PublicKey expected = keys().public_key(c.file);
    const SecretString right(kPassphrase);
    const SecretString wrong("not-the-passphrase");

    auto without = load_private_key_file(keys().path(c.file), nullptr);
    if (c.needs_passphrase) {
        ASSERT_FALSE(without.has_value());
        EXPECT_EQ(without.error().failure, KeyLoadFailure::NeedsPassphrase) << without.error().detail;
        auto refused = load_private_key_file(keys().path(c.file), &wrong);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().failure, KeyLoadFailure::WrongPassphrase) << refused.error().detail;
    }
    auto loaded = load_private_key_file(keys().path(c.file), c.needs_passphrase ? &right : nullptr);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().detail;
    EXPECT_EQ(loaded->public_key().blob, expected.blob);
    EXPECT_EQ(fingerprint_sha256(loaded->public_key()), fingerprint_sha256(expected));
}

INSTANTIATE_TEST_SUITE_P(All, KeyInspection, testing::ValuesIn(kInspectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyLibraryTest, CleansLineEndsAndSurroundingSpace)
{
    std::string text = keys().text("ed");
    std::string crlf;
    for (char c : text) {
        if (c == '\n')
            crlf += "\r\n";
        else
            crlf += c;
    }
    auto inspected = inspect_private_key("  \r\n" + crlf + "\r\n\r\n  \n");
    ASSERT_TRUE(inspected.has_value());
    EXPECT_EQ(inspected->text.reveal(), text);  // ssh-keygen writes LF and one final LF
}

struct RefusalCase {
    const char* name;
    std::string (*make)(const KeyFixtures&);
    PrivateKeyTextError error;
};

std::string tampered_mac(const KeyFixtures& keys)
{
    std::string text = keys.text("ed_v3.ppk");
    const auto at = text.find("Private-MAC: ") + 13;
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
}

const RefusalCase kRefusalCases[] = {
    {"blank", [](const KeyFixtures&) { return std::string(" \n\t\r\n  "); }, PrivateKeyTextError::Empty},
    {"public_key", [](const KeyFixtures& k) { return k.text("ed.pub"); }, PrivateKeyTextError::PublicKey},
    {"public_key_before_private",
     [](const KeyFixtures& k) { return k.text("rsa.pub") + k.text("rsa"); }, PrivateKeyTextError::PublicKey},
    {"garbage", [](const KeyFixtures&) { return std::string("hello, this is not a key\n"); },
     PrivateKeyTextError::Unrecognised},
    {"truncated_openssh",
     [](const KeyFixtures& k) {
         std::string t = k.text("ed");
         return t.substr(0, t.size() / 2) + "\n-----END OPENSSH PRIVATE KEY-----\n";
     },
     PrivateKeyTextError::Unrecognised},
    {"bad_base64_openssh",
     [](const KeyFixtures&) {
         return std::string("-----BEGIN OPENSSH PRIVATE KEY-----\n!!!!\n-----END OPENSSH PRIVATE KEY-----\n");
     },
     PrivateKeyTextError::Unrecognised},
    {"truncated_pem",
     [](const KeyFixtures& k) {
         std::string t = k.text("rsa_pem");
         return t.substr(0, t.size() / 2);
     },
     PrivateKeyTextError::Unrecognised},
    {"ppk_tampered_mac", tampered_mac, PrivateKeyTextError::Unrecognised},
};

class KeyRefusal : public KeyLibraryTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(KeyRefusal, RefusesWithItsCode)
{
    const std::string text = GetParam().make(keys());
    auto inspected = inspect_private_key(text);
    ASSERT_FALSE(inspected.has_value());
    EXPECT_EQ(inspected.error(), GetParam().error);
    EXPECT_FALSE(load_private_key(text, nullptr).has_value());
}

INSTANTIATE_TEST_SUITE_P(All, KeyRefusal, testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyLibraryTest, RefusalTextsAreTheProductTexts)
{
    EXPECT_STREQ(private_key_text_error_message(PrivateKeyTextError::Empty), "请粘贴私钥");
    EXPECT_STREQ(private_key_text_error_message(PrivateKeyTextError::PublicKey),
                 "这是公钥，请粘贴私钥（以 -----BEGIN 开头的那一段）");
    EXPECT_STREQ(private_key_text_error_message(PrivateKeyTextError::Unrecognised),
                 "无法识别这段私钥，支持 OpenSSH、PEM 和 PuTTY 格式");
}

TEST_F(KeyLibraryTest, EncryptedPuttyKeyWithTamperedMacIsRefusedEvenWithThePassphrase)
{
    std::string text = keys().text("ed_v3_enc.ppk");
    const auto at = text.find("Private-MAC: ") + 13;
    text[at] = text[at] == '0' ? '1' : '0';
    const SecretString passphrase(kPassphrase);
    auto loaded = load_private_key(text, &passphrase);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().failure, KeyLoadFailure::WrongPassphrase);
    EXPECT_THAT(loaded.error().detail, HasSubstr("MAC"));
}

// Files whose passphrase derivation would run for hours are refused before
// any passphrase is asked for, and with one too: the work never starts.
TEST_F(KeyLibraryTest, HostileDerivationCostsAreRefusedBeforeTheWork)
{
    const SecretString passphrase(kPassphrase);
    for (const char* file : {"ed_rounds", "ed_argon2.ppk"}) {
        SCOPED_TRACE(file);
        auto inspected = inspect_private_key(keys().text(file));
        ASSERT_TRUE(inspected.has_value());
        EXPECT_TRUE(inspected->needs_passphrase);
        for (const SecretString* given : {static_cast<const SecretString*>(nullptr), &passphrase}) {
            auto loaded = load_private_key_file(keys().path(file), given);
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error().failure, KeyLoadFailure::ExcessiveWork) << loaded.error().detail;
        }
    }
}

// An encrypted PKCS#8 key with the given derivation parameters. The encrypted
// body is filler: a loader that respects the bounds never decrypts it.
std::string encrypted_pkcs8_with(X509_ALGOR* algorithm)
{
    unsigned char* der = nullptr;
    const int der_size = i2d_X509_ALGOR(algorithm, &der);
    X509_ALGOR_free(algorithm);
    std::string body(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_size));
    OPENSSL_free(der);
    body += "\x04\x30" + std::string(48, 'x');  // OCTET STRING of 48 bytes
    std::string sequence = "\x30\x82";          // SEQUENCE, two length bytes
    sequence += static_cast<char>(body.size() >> 8);
    sequence += static_cast<char>(body.size() & 0xFF);
    sequence += body;
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio(out.get(), "ENCRYPTED PRIVATE KEY", "", reinterpret_cast<const unsigned char*>(sequence.data()),
                  static_cast<long>(sequence.size()));
    char* text = nullptr;
    const long size = BIO_get_mem_data(out.get(), &text);
    return std::string(text, static_cast<std::size_t>(size));
}

// PKCS#8 names its own PBKDF2 iterations or scrypt cost; 2^31 iterations or
// an scrypt parallelism of thousands would run for minutes or hours.
TEST_F(KeyLibraryTest, HostilePkcs8DerivationCostsAreRefusedBeforeTheWork)
{
    unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char iv[16] = {};
    const std::pair<const char*, X509_ALGOR*> cases[] = {
        {"pbkdf2", PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 0x7FFFFFFF, salt, sizeof salt, iv, NID_hmacWithSHA256)},
        {"scrypt", PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), salt, sizeof salt, iv, 16384, 8, 8192)},
    };
    const SecretString passphrase(kPassphrase);
    for (const auto& [name, algorithm] : cases) {
        SCOPED_TRACE(name);
        ASSERT_NE(algorithm, nullptr);
        const std::string text = encrypted_pkcs8_with(algorithm);
        auto inspected = inspect_private_key(text);
        ASSERT_TRUE(inspected.has_value());
        EXPECT_TRUE(inspected->needs_passphrase);
        for (const SecretString* given : {static_cast<const SecretString*>(nullptr), &passphrase}) {
            auto loaded = load_private_key(text, given);
            ASSERT_FALSE(loaded.has_value());
            EXPECT_EQ(loaded.error().failure, KeyLoadFailure::ExcessiveWork) << loaded.error().detail;
            EXPECT_THAT(loaded.error().detail, HasSubstr(name == std::string("pbkdf2") ? "2147483647" : "p=8192"));
        }
    }
}

// A file that states another key's public half than the private key it
// holds would be shown as one key and log in as another: refused on loading.
TEST_F(KeyLibraryTest, PrivateKeyThatIsNotTheStatedPublicKeyIsRefused)
{
    auto inspected = inspect_private_key(keys().text("ed_swapped"));
    ASSERT_TRUE(inspected.has_value());
    ASSERT_TRUE(inspected->public_key.has_value());
    EXPECT_EQ(inspected->public_key->blob, keys().public_key("ed").blob);
    const SecretString passphrase(kPassphrase);
    auto loaded = load_private_key_file(keys().path("ed_swapped"), &passphrase);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().failure, KeyLoadFailure::Unrecognised) << loaded.error().detail;
}

TEST_F(KeyLibraryTest, PuttyKeyMarkedEncryptedButDamagedStillNeedsPassphrase)
{
    // Undecodable, but the "Encryption:" header says a passphrase is needed.
    auto inspected = inspect_private_key("PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: aes256-cbc\nbroken\n");
    ASSERT_TRUE(inspected.has_value());
    EXPECT_TRUE(inspected->needs_passphrase);
    EXPECT_FALSE(inspected->public_key.has_value());
}

TEST_F(KeyLibraryTest, FingerprintAndPublicLineMatchSshKeygen)
{
    for (const char* name : {"ed", "rsa", "ec"}) {
        const PublicKey key = keys().public_key(name);
        const auto listed = run_process({"ssh-keygen", "-lf", keys().path(std::string(name) + ".pub").string()});
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        EXPECT_THAT(listed.out, HasSubstr(" " + fingerprint_sha256(key) + " ")) << name;
        std::string line = keys().text(std::string(name) + ".pub");
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        EXPECT_EQ(public_key_line(key), line);
    }
}

struct EncodeCase {
    const char* name;
    KeyAlgorithm algorithm;
    const char* passphrase;
};

const EncodeCase kEncodeCases[] = {
    {"ed25519_plain", KeyAlgorithm::Ed25519, ""},
    {"ed25519_encrypted", KeyAlgorithm::Ed25519, kPassphrase},
    {"rsa4096_plain", KeyAlgorithm::Rsa4096, ""},
    {"rsa4096_encrypted", KeyAlgorithm::Rsa4096, kPassphrase},
};

class KeyEncoding : public testing::TestWithParam<EncodeCase> {};

TEST_P(KeyEncoding, SshKeygenReadsWhatWeWrite)
{
    const EncodeCase& c = GetParam();
    auto key = generate_key(c.algorithm);
    ASSERT_TRUE(key.has_value()) << key.error();
    const SecretString passphrase(c.passphrase);
    auto text = encode_private_key(*key, "  my key \n", passphrase);
    ASSERT_TRUE(text.has_value()) << text.error();

    TempDir dir;
    write_file(dir / "id", text->reveal());
    ASSERT_EQ(::chmod((dir / "id").c_str(), 0600), 0);
    const auto derived = run_process({"ssh-keygen", "-y", "-P", c.passphrase, "-f", (dir / "id").string()});
    ASSERT_EQ(derived.exit_code, 0) << derived.err;
    EXPECT_EQ(derived.out, public_key_line(*key, "my key") + "\n");

    auto inspected = inspect_private_key(text->reveal());
    ASSERT_TRUE(inspected.has_value());
    EXPECT_EQ(inspected->needs_passphrase, !passphrase.empty());
    auto reloaded = load_private_key(text->reveal(), passphrase.empty() ? nullptr : &passphrase);
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error().detail;
    EXPECT_EQ(reloaded->public_key().blob, key->public_key().blob);
}

INSTANTIATE_TEST_SUITE_P(All, KeyEncoding, testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvex::ssh
