#include "host_test_support.h"

#include "host/database.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <thread>

namespace quorvex::host::testing {

using quorvex::SecretKey;
using quorvex::SecretKind;

// The store must outlive this call only as a signal source; the recorder keeps no reference to it,
// just the two connection handles.
EventRecorder::EventRecorder(HostStore& store)
{
    // No receiver object is passed, so the lambda runs directly in whichever thread emits the
    // signal.
    m_event_connection = QObject::connect(&store, &HostStore::event_occurred,
                                          [this](const HostStoreEvent& event) { m_events.push_back(event); });
    m_change_connection = QObject::connect(&store, &HostStore::changed, [this] { ++m_changes; });
}

EventRecorder::~EventRecorder()
{
    // The lambdas hold a raw `this`, so both must be cut before the members go; a later signal
    // would otherwise write into a dead recorder.
    QObject::disconnect(m_event_connection);
    QObject::disconnect(m_change_connection);
}

std::vector<std::string> EventRecorder::errors() const
{
    std::vector<std::string> texts;
    for (const auto& e : m_events)
        if (e.kind == HostStoreEvent::Kind::Error)
            texts.push_back(e.message);
    return texts;
}

std::vector<std::int64_t> EventRecorder::connection_changes() const
{
    std::vector<std::int64_t> ids;
    for (const auto& e : m_events)
        if (e.kind == HostStoreEvent::Kind::HostConnectionChanged)
            ids.push_back(e.id);
    return ids;
}

void EventRecorder::clear()
{
    m_events.clear();
    m_changes = 0;
}


// Returns false when the deadline passes with jobs still pending, so callers should assert on the
// result.
bool wait_for_vault(HostStore& store)
{
    if (!wait_until([&] { return store.pending_secret_jobs() == 0; }))
        return false;
    // The last job's result may still be on its way to the main thread.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return true;
}

// The file is created if absent. EXPECT is used because ASSERT cannot return from a function that
// yields a value.
SqliteConnection open_raw(const std::filesystem::path& path)
{
    auto db = SqliteConnection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message);
    return db ? std::move(*db) : SqliteConnection();
}

// ASSERT leaves only this function; the calling test continues after a failed statement.
void exec(SqliteConnection& db, const std::string& sql)
{
    auto done = db.execute(sql);
    ASSERT_TRUE(done.has_value()) << sql << ": " << (done ? "" : done.error().message);
}

std::vector<std::string> query_rows(SqliteConnection& db, const std::string& sql)
{
    std::vector<std::string> rows;
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement.has_value()) << sql << ": " << (statement ? "" : statement.error().message);
    if (!statement)
        return rows;
    while (true) {
        auto step = statement->step();
        EXPECT_TRUE(step.has_value()) << sql;
        // Stops on an error as well as after the last row, so rows read before an error are still
        // returned.
        if (!step || !*step)
            break;
        std::string row;
        for (int c = 0; c < statement->column_count(); ++c) {
            if (c > 0)
                row += "|";
            if (statement->column_is_null(c)) {
                row += "NULL";
                continue;
            }
            // The integer read comes first and text is the fallback. A row that reads as 7, null
            // and the text web becomes "7|NULL|web".
            auto number = statement->column_int64(c);
            if (number) {
                row += std::to_string(*number);
                continue;
            }
            auto text = statement->column_text(c);
            row += text ? *text : "?";
        }
        rows.push_back(row);
    }
    return rows;
}

// Reads the first column of the first row only, so the query must yield at least one row.
std::int64_t query_int(SqliteConnection& db, const std::string& sql)
{
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement.has_value()) << sql;
    if (!statement)
        return -999;
    auto step = statement->step();
    EXPECT_TRUE(step && *step) << sql;
    auto value = statement->column_int64(0);
    EXPECT_TRUE(value.has_value()) << sql;
    return value ? *value : -999;
}

std::string query_text(SqliteConnection& db, const std::string& sql)
{
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement.has_value()) << sql;
    if (!statement)
        return {};
    auto step = statement->step();
    EXPECT_TRUE(step && *step) << sql;
    auto value = statement->column_text(0);
    EXPECT_TRUE(value.has_value()) << sql;
    return value ? *value : std::string();
}

// The database is moved into the store, which leaves the returned store as the sole way to reach
// it.
std::unique_ptr<HostStore> load_store(const std::filesystem::path& path)
{
    auto db = open_database(path);
    EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message);
    if (!db)
        return nullptr;
    auto store = HostStore::load(std::move(*db));
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().message);
    if (!store)
        return nullptr;
    return std::move(*store);
}

HostSettings host_settings(std::string name, std::string address, std::uint16_t port, std::string user)
{
    return HostSettings::make(std::move(name), std::move(address), port, std::move(user), false, std::nullopt);
}

} // namespace quorvex::host::testing
