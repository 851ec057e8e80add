// Private-key text as users paste it or key files hold it, in any of the
// formats the key library reads (OpenSSH v1, PEM, PKCS#8, PuTTY v2 and v3):
// inspected without a passphrase, then loaded without one and with "fuzzpass" (the
// passphrase of the encrypted seeds). A key that loads must have a public
// half, and the same one that inspection reported.

#include "core/secret_string.h"
#include "ssh/key_library.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quorvex;
using namespace quorvex::ssh;

namespace {

void check_loaded(const std::expected<PrivateKey, KeyLoadError>& key, const std::optional<PublicKey>& inspected)
{
    if (!key)
        return;
    const PublicKey half = key->public_key();
    if (half.algorithm.empty() || half.blob.empty())
        std::abort();
    if (inspected && inspected->blob != half.blob)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 16384)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto inspected = inspect_private_key(text);
    std::optional<PublicKey> public_half;
    if (inspected && inspected->public_key) {
        if (inspected->public_key->algorithm.empty() || inspected->public_key->blob.empty())
            std::abort();
        public_half = inspected->public_key;
    }
    check_loaded(load_private_key(text, nullptr), public_half);
    const SecretString passphrase("fuzzpass");
    check_loaded(load_private_key(text, &passphrase), public_half);
    return 0;
}
