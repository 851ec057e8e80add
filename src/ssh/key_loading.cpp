#include "ssh/key_loading.h"

namespace quorvex::ssh {

std::expected<PrivateKey, AuthKeyError> load_auth_key(const std::filesystem::path& path, const SecretString* passphrase)
{
    auto key = load_private_key_file(path, passphrase);
    if (key)
        return std::move(*key);
    switch (key.error().failure) {
    case KeyLoadFailure::NeedsPassphrase:
    case KeyLoadFailure::WrongPassphrase: return std::unexpected(AuthKeyError::Encrypted);
    case KeyLoadFailure::ExcessiveWork: return std::unexpected(AuthKeyError::ExcessiveWork);
    case KeyLoadFailure::NotFound:
    case KeyLoadFailure::Unreadable:
    case KeyLoadFailure::Unrecognised:
    case KeyLoadFailure::Unsupported: break;
    }
    return std::unexpected(AuthKeyError::Unreadable);
}

}  // namespace quorvex::ssh
