#pragma once

// What copying a key credential's public key gives: the OpenSSH line for the
// clipboard and the notification text. The read does file I/O, so it runs
// on a background thread; the caller puts the result on the clipboard and
// shows the notification on the main thread, and drops it when the window
// has gone meanwhile.

#include <optional>
#include <string>

namespace quorvex::workspace {

struct PublicKeyCopy {
    std::optional<std::string> clipboard_text;  // exactly the line, no line break
    std::string notification;                   // "已复制公钥" or "无法从 <path> 读出公钥"
    bool succeeded() const { return clipboard_text.has_value(); }
};

// Reads the public half of the key file (its ".pub" sibling as fallback).
PublicKeyCopy read_public_key_for_copy(const std::string& key_path);

}  // namespace quorvex::workspace
