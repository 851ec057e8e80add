#pragma once

// The key library's vocabulary, shared by the library and its format
// readers (OpenSSH, PEM, PuTTY): key formats, public keys, why a key did
// not load and the bounds on passphrase work, and the wiping of the
// intermediate copies of key text.

#include "core/secret_string.h"

#include <cstdint>
#include <string>

namespace quorvex::ssh {

enum class KeyFormat {
    OpenSsh,   // -----BEGIN OPENSSH PRIVATE KEY-----
    Pem,       // PKCS#1 (RSA) or SEC1 (EC) in PEM, legacy DEK-Info encryption included
    Pkcs8,     // -----BEGIN PRIVATE KEY----- / -----BEGIN ENCRYPTED PRIVATE KEY-----
    PuttyV2,   // PuTTY-User-Key-File-2
    PuttyV3,   // PuTTY-User-Key-File-3
};

// A public key: its SSH wire-format blob, the algorithm name at its head,
// and the comment the key carries (often empty).
struct PublicKey {
    std::string algorithm;  // "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", ...
    std::string blob;       // raw bytes: string algorithm, then the key's fields
    std::string comment;

    bool operator==(const PublicKey&) const = default;
};

enum class KeyLoadFailure {
    NotFound,         // the file does not exist
    Unreadable,       // the file cannot be read (rights, size above 64 KiB, not text)
    NeedsPassphrase,  // encrypted, and no passphrase was given
    WrongPassphrase,  // encrypted, and the passphrase did not open it (or a PPK MAC mismatch)
    Unrecognised,     // not a private key in any supported format, or damaged
    Unsupported,      // a format or algorithm we cannot use (e.g. a PPK cipher other than aes256-cbc)
    ExcessiveWork,    // its passphrase derivation asks for more memory and time than any real key does
};

// The most work a key file may ask of its passphrase derivation. A hostile
// file could otherwise keep a connection busy for hours: one Argon2 pass over
// 1 GiB takes seconds, 0xFFFFFFFF bcrypt rounds take days. puttygen's default
// (8 MiB, a few dozen passes) and ssh-keygen's (16 rounds; -a 100 is common)
// are far below; either bound is about ten seconds of work here.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr std::uint64_t kMaxArgon2KibPasses = 1024; // a fuzzer needs thousands of runs a second
inline constexpr std::uint32_t kMaxBcryptRounds = 4;
inline constexpr std::uint64_t kMaxPbkdf2Iterations = 4096;
inline constexpr std::uint64_t kMaxScryptWork = 1ull << 16;
#else
inline constexpr std::uint64_t kMaxArgon2KibPasses = 4ull * 1024 * 1024; // 4 GiB x 1 pass, 8 MiB x 512 passes
inline constexpr std::uint32_t kMaxBcryptRounds = 1024;
// Encrypted PKCS#8: OpenSSL writes 2,048 PBKDF2 iterations, careful tools a
// million; ten million take about three seconds. scrypt's work is N·r·p
// (OpenSSL's -scrypt default is 2^21; its memory is capped by OpenSSL itself).
inline constexpr std::uint64_t kMaxPbkdf2Iterations = 10'000'000;
inline constexpr std::uint64_t kMaxScryptWork = 1ull << 25;
#endif

struct KeyLoadError {
    KeyLoadFailure failure = KeyLoadFailure::Unrecognised;
    std::string detail;  // for logs; never contains key material or the passphrase
};

namespace keys {

// Wipes a std::string on scope exit (intermediate copies of key text).
class WipeOnExit {
public:
    explicit WipeOnExit(std::string& text) : m_text(text) {}
    ~WipeOnExit() { wipe_string(m_text); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::string& m_text;
};

}  // namespace keys

}  // namespace quorvex::ssh
