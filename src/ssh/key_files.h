#pragma once

// Private-key files that the program saves in the data directory's "keys"
// folder, and reading the public half of any key file.
//
// Key files hold private keys, so the folder is created 0700 and every file
// (its temporary too) 0600, created exclusively; a file replaces its target
// only by the final rename. The functions run where they are called; the
// public-half read does file I/O and belongs on a background thread.

#include "core/result.h"
#include "core/secret_string.h"
#include "core/text.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::ssh {

inline constexpr const char* kNoKeysDirText = QT_TRANSLATE_NOOP("ModelText", "没有可以保存私钥的目录");
inline constexpr const char* kKeyRemovalFailedText = QT_TRANSLATE_NOOP("ModelText", "Quorvex 保存的私钥未能删除：");
inline constexpr std::size_t kMaxKeyFileBytes = 65536;

// Whether `key_path`'s parent is the keys folder (compared component by
// component, so separators and a trailing separator do not matter).
bool is_saved_key_file(const std::filesystem::path& keys_dir, std::string_view key_path);

struct KeyFileWriteOptions {
    // The saved file to overwrite in place, when the caller has found that
    // exactly one credential (the one being edited) uses it. Ignored unless
    // it lies directly in the keys folder; otherwise a new file is made.
    std::optional<std::string> replace_path;
    // Test seam for the final rename (returns 0 or an errno value).
    std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename_step;
};

// Writes the key bytes to a new 16-character file name in `keys_dir` (or
// over `replace_path`) and returns the path as text. Without a keys folder:
// "没有可以保存私钥的目录".
Result<std::string> write_private_key_file(const std::optional<std::filesystem::path>& keys_dir,
                                           std::string_view key_bytes, const KeyFileWriteOptions& options = {});

// What to do after a credential stopped using `key_path`.
struct KeyFileCleanup {
    // The passphrase entry ("passphrase:" + path) is deleted whenever no
    // credential uses the path any more, wherever the file lives; otherwise
    // the entry would stay in the vault for ever.
    bool delete_passphrase = false;
    // "Quorvex 保存的私钥未能删除：" + the reason, when the file could not be
    // removed (a file that is already gone is no failure).
    std::optional<std::string> error;
};
// Removes the file when it lies in the keys folder and `still_used` is false.
KeyFileCleanup remove_unused_key_file(const std::optional<std::filesystem::path>& keys_dir, std::string_view key_path,
                                      bool still_used);

// The file's text when it can be opened, is at most 64 KiB and is UTF-8.
std::optional<SecretString> read_key_file_text(const std::filesystem::path& path);

// The key's public half as one OpenSSH line: from the private key itself
// (an encrypted OpenSSH key included), else from the first non-blank line
// of the sibling named path + ".pub".
std::optional<std::string> public_key_of_key_file(const std::filesystem::path& path);

}  // namespace quorvex::ssh
