/*
 * Keeps the back and forward stacks in step with finished navigations, moving one path across for
 * a step back or forward.
 */
#include "explorer/history.h"

namespace quorvex::explorer {

void History::push(std::vector<std::string>& stack, std::string_view path)
{
    if (path.empty())
        return;
    stack.emplace_back(path);
    if (stack.size() > kLimit)
        stack.erase(stack.begin());
}

void History::record(NavigationKind kind, std::string_view left, std::string_view arrived)
{
    switch (kind) {
    // With A, B behind and C left, B is popped and C goes onto the forward stack.
    case NavigationKind::Back:
        if (!m_back.empty())
            m_back.pop_back();
        push(m_forward, left);
        return;
    case NavigationKind::Forward:
        if (!m_forward.empty())
            m_forward.pop_back();
        push(m_back, left);
        return;
    case NavigationKind::Refresh:
        return;
    case NavigationKind::New:
        // Arriving where one already was keeps the forward stack.
        if (left.empty() || left == arrived)
            return;
        push(m_back, left);
        m_forward.clear();
        return;
    }
}

} // namespace quorvex::explorer
