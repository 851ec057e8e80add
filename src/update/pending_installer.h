#pragma once

// The one process started after the event loop has ended: the installer
// that the self-updater staged. The slot is process-wide and guarded by a
// mutex; staging again replaces the earlier launch, and the program entry
// takes the slot exactly once, after the loop.

#include "core/result.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::update {

struct StagedLaunch {
    std::string program;                                       // path of the executable
    std::vector<std::string> arguments;                        // without the program itself
    std::vector<std::pair<std::string, std::string>> environment;  // added to the inherited one
};

// Called by the updater's restart path (any thread).
void stage_pending_installer(StagedLaunch launch);
// Empties the slot.
std::optional<StagedLaunch> take_pending_installer();

// Starts the program detached, in a new session, with the inherited
// environment plus the staged pairs (a staged name replaces an inherited
// one), the current directory and the standard streams; never waited for.
[[nodiscard]] Result<void> start_staged_launch(const StagedLaunch& launch);

// Takes the slot and starts what it held. A failed start prints
// "quorvex: 无法启动更新安装程序：<error>" and a line feed on standard error.
void launch_pending_installer();

}  // namespace quorvex::update
