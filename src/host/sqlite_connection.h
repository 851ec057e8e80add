#pragma once

// Thin owners of SQLite's C handles: a connection, a prepared statement and a
// transaction guard. Every failure becomes an Error whose message is SQLite's
// own text (what the user sees after the operation's label) and whose detail
// holds the result code. Values are always bound, never formatted into SQL.
// Used on one thread only (the connection is opened without SQLite's mutex).

#include "core/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvex::host {

class SqliteStatement;

class SqliteConnection
{
public:
    SqliteConnection() = default;
    // Takes ownership of an open handle (closed on destruction).
    explicit SqliteConnection(sqlite3* handle);

    // sqlite3_open_v2 with the given flags; the handle is closed again when opening fails.
    [[nodiscard]] static Result<SqliteConnection> open(const std::string& utf8_path, int flags);

    bool is_open() const noexcept { return m_handle != nullptr; }
    sqlite3* handle() const noexcept { return m_handle.get(); }

    // Runs a batch of statements one after the other; stops at the first failure.
    [[nodiscard]] Result<void> execute(std::string_view sql);
    [[nodiscard]] Result<SqliteStatement> prepare(std::string_view sql);
    // Rows changed by the last INSERT, UPDATE or DELETE that ran to completion.
    std::int64_t changes() const;

    // The connection's last error, as an Error value.
    Error last_error() const;

private:
    struct Close {
        void operator()(sqlite3* handle) const noexcept;
    };
    std::unique_ptr<sqlite3, Close> m_handle;
};

class SqliteStatement
{
public:
    SqliteStatement() = default;

    // Parameters are numbered from 1 as in the SQL text (?1, ?2 ...).
    [[nodiscard]] Result<void> bind(int index, std::int64_t value);
    [[nodiscard]] Result<void> bind(int index, std::string_view text);
    [[nodiscard]] Result<void> bind_null(int index);
    [[nodiscard]] Result<void> bind(int index, const std::optional<std::int64_t>& value);
    [[nodiscard]] Result<void> bind(int index, const std::optional<std::string>& text);
    // Guards against the int/bool/char* overloads catching the wrong calls.
    Result<void> bind(int, bool) = delete;
    Result<void> bind(int, const char*) = delete;

    // One step: true when a row is ready, false when the statement is done.
    [[nodiscard]] Result<bool> step();
    // Steps to completion, ignoring rows (writes).
    [[nodiscard]] Result<void> run();
    // Makes the statement ready to run again with new bindings.
    void reset();

    // Column readers for the current row. A value of the wrong storage class
    // fails with a text naming the column, so a damaged file fails loudly.
    [[nodiscard]] Result<std::int64_t> column_int64(int column) const;
    [[nodiscard]] Result<std::optional<std::int64_t>> column_optional_int64(int column) const;
    [[nodiscard]] Result<std::string> column_text(int column) const;
    [[nodiscard]] Result<std::optional<std::string>> column_optional_text(int column) const;
    bool column_is_null(int column) const;
    int column_count() const;
    std::string column_name(int column) const;

private:
    friend class SqliteConnection;
    SqliteStatement(sqlite3* connection, sqlite3_stmt* statement);

    Error error() const;

    struct Finalize {
        void operator()(sqlite3_stmt* statement) const noexcept;
    };
    sqlite3* m_connection = nullptr;
    std::unique_ptr<sqlite3_stmt, Finalize> m_statement;
};

// "BEGIN DEFERRED" on creation; rolls back on destruction unless committed.
class SqliteTransaction
{
public:
    [[nodiscard]] static Result<SqliteTransaction> begin(SqliteConnection& connection);
    SqliteTransaction(SqliteTransaction&& other) noexcept;
    SqliteTransaction& operator=(SqliteTransaction&&) = delete;
    SqliteTransaction(const SqliteTransaction&) = delete;
    ~SqliteTransaction();

    // A failed COMMIT is rolled back too, before its error is returned.
    [[nodiscard]] Result<void> commit();
    void rollback() noexcept;

private:
    explicit SqliteTransaction(SqliteConnection& connection) : m_connection(&connection) {}
    SqliteConnection* m_connection = nullptr; // null once finished
};

} // namespace quorvex::host
