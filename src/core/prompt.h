#pragma once

// The questions an SSH connection puts to the user and the answers that come
// back. Plain values: a question travels from the connection's thread to the
// workspace's prompt queue, an answer travels back. Response texts are
// SecretStrings and are wiped wherever the answer is released. They stand
// in core because the terminal engine, which knows nothing of SSH, passes
// them from its transport to its view; the names keep the ssh namespace
// they are known by.

#include "core/secret_string.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorvex::ssh {

struct PromptField {
    std::string text;   // the label beside the input
    bool echo = false;  // whether the typed text may be shown
    bool operator==(const PromptField&) const = default;
};

// A server key for which the trust file holds nothing for this host.
struct UnknownHostKey {
    std::string host;
    std::string key_type;
    std::string fingerprint;
    std::optional<std::string> hop_label;  // the jump host's label; absent for the target
    std::uint16_t port = 22;
    bool operator==(const UnknownHostKey&) const = default;
};

// A notice: the stored keys differ; the connection is already refused.
struct ChangedHostKey {
    std::string host;
    std::string key_type;
    std::vector<std::string> known_fingerprints;  // in file order
    std::string fingerprint;
    std::filesystem::path known_hosts_path;
    std::optional<std::string> hop_label;
    std::uint16_t port = 22;
    bool operator==(const ChangedHostKey&) const = default;
};

// What a password, passphrase or keyboard-interactive question stands for,
// so that one nobody can answer is named for what is missing.
enum class AuthFailureKind : std::uint8_t { Password = 0, Passphrase = 1, KeyboardInteractive = 2 };

struct SecretAsked {
    AuthFailureKind kind = AuthFailureKind::KeyboardInteractive;
    bool rejected = false;           // the saved secret for it was refused
    bool password_round = false;     // keyboard-interactive: the round a saved password answers
    bool password_accepted = false;  // keyboard-interactive: asked after the server took the password
    bool after_password = false;     // keyboard-interactive: asked in the round after the password's
    bool operator==(const SecretAsked&) const = default;
};

// Passwords, passphrases (one field, no echo) and keyboard-interactive requests.
struct Prompts {
    std::string title;
    std::string message;
    std::vector<PromptField> prompts;
    SecretAsked asks;
    bool operator==(const Prompts&) const = default;
};

using ConnectionPromptQuestion = std::variant<UnknownHostKey, ChangedHostKey, Prompts>;

struct PromptRequest {
    ConnectionPromptQuestion question;
    std::uint64_t id = 0;
};

struct AcceptHostKey {};
struct Responses {
    std::vector<SecretString> texts;  // one per field, in field order
};
struct Cancelled {};

using PromptAnswer = std::variant<AcceptHostKey, Responses, Cancelled>;

}  // namespace quorvex::ssh
