#pragma once

// Desktop-side file calls: the trash and the user's well-known folders.
// Linux: the freedesktop trash, the XDG user-dirs file (through Qt);
// Windows: the Recycle Bin and the known folders. Main thread or any thread.

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::platform {

// Moves one item into the user's trash (with its .trashinfo record). Never
// deletes: a failure leaves the item where it was. The error's message is
// the system's text.
[[nodiscard]] Result<void> move_to_trash(const std::filesystem::path& path);

enum class KnownFolder { Home, Desktop, Documents, Downloads };
// The folder's path when it exists as a directory.
std::optional<std::filesystem::path> known_folder(KnownFolder folder);

} // namespace quorvex::platform
