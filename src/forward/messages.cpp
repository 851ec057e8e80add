#include "forward/messages.h"

namespace quorvex::forward {

std::string forward_status_text(const ForwardStatus& s)
{
    if (const auto* running = std::get_if<status::Running>(&s)) {
        if (running->connections == 0)
            return "运行中";
        return "运行中，" + std::to_string(running->connections) + " 个连接";
    }
    if (const auto* again = std::get_if<status::Reconnecting>(&s))
        return "连接中断，正在重连（" + std::to_string(again->attempt) + "/" + std::to_string(again->attempts) + "）";
    if (const auto* failed = std::get_if<status::Failed>(&s))
        return "已停止：" + failed->text;
    if (std::holds_alternative<status::Connecting>(s))
        return "正在连接";
    return "已停止";
}

}  // namespace quorvex::forward
