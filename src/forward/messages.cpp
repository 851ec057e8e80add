/*
 * Turns a forward's status into a translated caption by testing the variant's alternatives in
 * turn, with Stopped as the fall-through.
 */
#include "forward/messages.h"

#include "core/text.h"

namespace quorvex::forward {

std::string forward_status_text(const ForwardStatus& s)
{
    if (const auto* running = std::get_if<status::Running>(&s)) {
        // An idle forward gets the plain caption instead of a count of 0.
        if (running->connections == 0)
            return ModelText::tr("运行中");
        return ModelText::tr("运行中，%n 个连接", nullptr, running->connections);
    }
    // Attempt 2 of 5 shows as 2/5.
    if (const auto* again = std::get_if<status::Reconnecting>(&s))
        return ModelText::tr("连接中断，正在重连（%1/%2）", {std::to_string(again->attempt), std::to_string(again->attempts)});
    if (const auto* failed = std::get_if<status::Failed>(&s))
        return ModelText::tr("已停止：") + failed->text;
    if (std::holds_alternative<status::Connecting>(s))
        return ModelText::tr("正在连接");
    return ModelText::tr("已停止");
}

}  // namespace quorvex::forward
