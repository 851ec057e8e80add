#pragma once

// The identity of the host dialog's connection-test outcome for a host (none:
// a new host). A later outcome replaces the one shown, and the workspace
// takes it away once a connection to that host is up, so an old failure
// never lingers over a working terminal.

#include "host/records.h"

#include <QString>

#include <optional>

namespace quorvex::host {

inline QString connection_test_notification_id(std::optional<HostId> host)
{
    return host ? QStringLiteral("connection-test-%1").arg(*host) : QStringLiteral("connection-test");
}

} // namespace quorvex::host
