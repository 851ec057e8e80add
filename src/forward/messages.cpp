#include "forward/messages.h"

namespace quorvex::forward {

namespace {
template <class... F> struct Overload : F... {
    using F::operator()...;
};
template <class... F> Overload(F...) -> Overload<F...>;
}  // namespace

std::string forward_status_text(const ForwardStatus& s)
{
    return std::visit(Overload{
                          [](const status::Stopped&) { return std::string("已停止"); },
                          [](const status::Connecting&) { return std::string("正在连接"); },
                          [](const status::Running& r) {
                              if (r.connections == 0)
                                  return std::string("运行中");
                              return "运行中，" + std::to_string(r.connections) + " 个连接";
                          },
                          [](const status::Reconnecting& r) {
                              return "连接中断，正在重连（" + std::to_string(r.attempt) + "/" +
                                     std::to_string(r.attempts) + "）";
                          },
                          [](const status::Failed& f) { return "已停止：" + f.text; },
                      },
                      s);
}

}  // namespace quorvex::forward
