#pragma once

// What a forward's worker and the forward manager tell each other over the
// two channels made for each run, and the run status the manager keeps.
// Plain values: they cross from the worker thread to the UI thread.

#include "core/prompt.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>

namespace quorvex::forward {

// ---- manager -> worker
namespace control {
struct Answer {
    ssh::PromptAnswer answer;  // its secrets are wiped wherever it is dropped
    std::uint64_t token = 0;   // the question's token, as the worker sent it
};
struct Stop {
};
}  // namespace control
using ForwardControl = std::variant<control::Answer, control::Stop>;

// ---- worker -> manager
namespace worker_event {
struct Connecting {
};
struct Prompt {
    ssh::ConnectionPromptQuestion question;
    std::uint64_t token = 0;
};
struct Running {
};
struct Connections {
    std::uint64_t count = 0;
};
struct Notice {
    std::string text;
};
struct Reconnecting {
    std::uint64_t attempt = 0;
    std::uint64_t attempts = 0;
    std::chrono::steady_clock::duration delay{};  // the wait before this attempt
};
struct Ended {
    std::string text;  // the failure the run ended with
};
struct Finished {
};
}  // namespace worker_event
using ForwardWorkerEvent =
    std::variant<worker_event::Connecting, worker_event::Prompt, worker_event::Running, worker_event::Connections,
                 worker_event::Notice, worker_event::Reconnecting, worker_event::Ended, worker_event::Finished>;

// ---- the run status of one forward
namespace status {
struct Stopped {
    bool operator==(const Stopped&) const = default;
};
struct Connecting {
    bool operator==(const Connecting&) const = default;
};
struct Running {
    std::uint64_t connections = 0;
    bool operator==(const Running&) const = default;
};
struct Reconnecting {
    std::uint64_t attempt = 0;
    std::uint64_t attempts = 0;
    bool operator==(const Reconnecting&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
}  // namespace status
using ForwardStatus = std::variant<status::Stopped, status::Connecting, status::Running, status::Reconnecting,
                                   status::Failed>;

// The caption the forward list shows for a status ("运行中，2 个连接", ...).
std::string forward_status_text(const ForwardStatus& status);

// The state of a manager entry; reports are applied only while Active.
enum class ForwardRunState : std::uint8_t {
    Stopping = 0,    // stop was asked; the entry stays until the worker has ended
    Restarting = 1,  // the worker was told to stop; the forward starts again once it has
    Active = 2,      // the worker runs and is wanted
};

}  // namespace quorvex::forward
