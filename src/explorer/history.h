#pragma once

// History: a pane's back and forward stacks of directory paths, oldest
// first, at most 50 each. A navigation is recorded only once its listing
// has been applied, so a failed or superseded load leaves both stacks as
// they were. Plain value; the pane's thread.

#include "ui/explorer_command.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorvex::explorer {

class History
{
public:
    static constexpr std::size_t kLimit = 50;

    const std::vector<std::string>& back() const { return m_back; }
    const std::vector<std::string>& forward() const { return m_forward; }

    // Records a successful navigation of `kind` from `left` to `arrived`.
    void record(NavigationKind kind, std::string_view left, std::string_view arrived);

    // Appends a non-empty path, dropping the oldest beyond the limit.
    static void push(std::vector<std::string>& stack, std::string_view path);

private:
    std::vector<std::string> m_back;
    std::vector<std::string> m_forward;
};

} // namespace quorvex::explorer
