#pragma once

// Putting one question to the user and waiting for the answer (src/ssh only).

#include "ssh/client_handler.h"
#include "ssh/connect_error.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quorvex::ssh {

struct PromptContext {
    std::shared_ptr<ClientHandler> handler;
    std::optional<std::string> hop_label;
};

// Registers the question, hands it to the prompt callback and waits for the
// answer, the cancel signal or the closing of the answer slot. No time limit.
asio::awaitable<ConnectResult<PromptAnswer>> request_answer(std::shared_ptr<ClientHandler> handler,
                                                            ConnectionPromptQuestion question);

// Asks the user; where nobody can be asked, fails with the AuthFailure that
// `question.asks` describes.
asio::awaitable<ConnectResult<PromptAnswer>> ask_user(Prompts question, const PromptContext& context);

asio::awaitable<ConnectResult<SecretString>> ask_secret(std::string title, std::string message, std::string label,
                                                        AuthFailureKind kind, bool rejected, const PromptContext& context);

}  // namespace quorvex::ssh
