#include "support/qt_wait.h"

#include <QCoreApplication>
#include <QThread>

namespace quorvex::testing_support {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);  // leaves the core to the threads being waited for
    }
    return true;
}

}  // namespace quorvex::testing_support
