#pragma once

// Waiting for a condition while the Qt event loop keeps turning: queued
// signals, timers and deliveries from worker threads all run meanwhile.

#include <chrono>
#include <functional>

namespace quorvex::testing_support {

// True as soon as `done` holds; false when it still does not at the deadline.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace quorvex::testing_support
