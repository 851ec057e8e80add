#pragma once

// bcrypt_pbkdf as OpenSSH uses it to derive the key and IV of an encrypted
// private key. Not for use outside ssh_keys.

#include <cstddef>
#include <string_view>

namespace quorvex::ssh::keys {

bool bcrypt_pbkdf(std::string_view passphrase, std::string_view salt, unsigned rounds, unsigned char* out,
                  std::size_t out_size);

}  // namespace quorvex::ssh::keys
