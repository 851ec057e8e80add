#pragma once

// Helpers for the host database and store tests: a vault held in memory that
// can hold back or fail its jobs, an event recorder, a deadline wait that
// keeps the Qt event loop turning, and raw access to a database file.

#include "core/result.h"
#include "core/secret_vault.h"
#include "host/records.h"
#include "host/sqlite_connection.h"
#include "host/store.h"
#include "support/memory_vault.h"
#include "support/qt_wait.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace quorvex::host::testing {

using FakeVault = testing_support::MemoryVault;

// Collects the store's events.
class EventRecorder
{
public:
    explicit EventRecorder(HostStore& store);
    ~EventRecorder();
    const std::vector<HostStoreEvent>& events() const { return m_events; }
    std::vector<std::string> errors() const;
    std::vector<std::int64_t> connection_changes() const;
    int changes() const { return m_changes; }
    void clear();

private:
    std::vector<HostStoreEvent> m_events;
    int m_changes = 0;
    QMetaObject::Connection m_event_connection;
    QMetaObject::Connection m_change_connection;
};

// Runs the event loop until `done` holds or the deadline passes.
using ::quorvex::testing_support::wait_until;
// Waits until the store's vault jobs ran and their results arrived.
bool wait_for_vault(HostStore& store);

// A plain connection (no pragmas) for setting up and inspecting files.
SqliteConnection open_raw(const std::filesystem::path& path);
void exec(SqliteConnection& db, const std::string& sql);
std::int64_t query_int(SqliteConnection& db, const std::string& sql);
std::string query_text(SqliteConnection& db, const std::string& sql);
// One row per result row, columns joined by '|', NULL written as "NULL".
std::vector<std::string> query_rows(SqliteConnection& db, const std::string& sql);

// Opens the file and loads a store from it; fails the test on error.
std::unique_ptr<HostStore> load_store(const std::filesystem::path& path);

HostSettings host_settings(std::string name, std::string address = "10.0.0.1", std::uint16_t port = 22,
                           std::string user = "root");

} // namespace quorvex::host::testing
