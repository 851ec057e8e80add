#pragma once

// The secret vault on this desktop: the one door to the desktop's secret
// store (core/secret_vault holds the keys and the interface). Passwords and
// passphrases are stored there under fixed account names, never in a file.

#include "core/secret_vault.h"

#include <memory>

namespace quorvex::workspace {

inline constexpr const char* kVaultService = "quorvex";

// The desktop's secret store, or the unavailable vault when none is reachable.
std::shared_ptr<SecretVault> open_secret_vault();

}  // namespace quorvex::workspace
