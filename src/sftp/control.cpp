#include "sftp/control.h"

namespace quorvex::sftp {

Task<void> wait_until_true(Watch<bool> signal)
{
    for (;;) {
        const auto current = signal.get();
        if (current.value)
            co_return;
        auto changed = co_await async_wait_changed(signal, current.version);
        if (!changed)
            co_return; // closed: nobody can lower it again
    }
}

} // namespace quorvex::sftp
