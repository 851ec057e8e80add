/*
 * Turns SQLite's C result codes into Error values and owns its handles. A connection prepares
 * statements; a statement is bound, stepped and read column by column; a transaction guard sends
 * BEGIN, COMMIT and ROLLBACK through the connection's execute(). Statements and guards keep a
 * plain pointer to their connection, so it must outlive them. Error texts come from the
 * connection's last-error state, so they have to be fetched before another call on that connection
 * replaces it.
 */
#include "host/sqlite_connection.h"
#include "core/utf8.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace quorvex::host {

namespace {

// With a connection, `code` is ignored in favour of the connection's own error state, which has
// the more specific extended code: a UNIQUE violation gives 2067, whose low byte is the plain code
// 19. Without one, as when sqlite3_open_v2 could not allocate a handle, the code's generic text is
// used.
Error sqlite_error(sqlite3* connection, int code)
{
    std::string message = connection ? sqlite3_errmsg(connection) : sqlite3_errstr(code);
    int extended = connection ? sqlite3_extended_errcode(connection) : code;
    return Error{ErrorKind::Database, std::move(message),
                 "sqlite result code " + std::to_string(extended) + " (" + sqlite3_errstr(extended) + ")"};
}

// Type mismatches are found here and not by SQLite, so the connection holds no error for them and
// the code is written out by hand.
Error conversion_error(std::string message)
{
    return Error{ErrorKind::Database, std::move(message), "sqlite result code 20 (datatype mismatch)"};
}

const char* storage_class_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "an integer";
    case SQLITE_FLOAT:
        return "a real number";
    case SQLITE_TEXT:
        return "text";
    case SQLITE_BLOB:
        return "a blob";
    case SQLITE_NULL:
        return "NULL";
    default:
        return "an unknown value";
    }
}

} // namespace

void SqliteConnection::Close::operator()(sqlite3* handle) const noexcept
{
    // close_v2 also rolls back a transaction left open by a failed step.
    sqlite3_close_v2(handle);
}

SqliteConnection::SqliteConnection(sqlite3* handle) : m_handle(handle) {}

Result<SqliteConnection> SqliteConnection::open(const std::string& utf8_path, int flags)
{
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(utf8_path.c_str(), &raw, flags, nullptr);
    SqliteConnection connection(raw); // closed on every path, as sqlite3_open_v2 requires
    // `connection` is destroyed after the return value is built, so `raw` can still be asked for
    // its message.
    if (code != SQLITE_OK)
        return fail(sqlite_error(raw, code));
    return connection;
}

Result<void> SqliteConnection::execute(std::string_view sql)
{
    // Statement by statement, so that the first failure ends the batch.
    const char* tail = sql.data();
    const char* end = sql.data() + sql.size();
    while (tail < end) {
        sqlite3_stmt* raw = nullptr;
        const char* next = nullptr;
        // This compiles just the first statement of the remaining text. Preparing the next one
        // after this one has run lets "CREATE TABLE t(x); INSERT INTO t VALUES(1)" work, since the
        // INSERT needs the table to exist.
        const int code = sqlite3_prepare_v2(handle(), tail, static_cast<int>(end - tail), &raw, &next);
        if (code != SQLITE_OK)
            return fail(sqlite_error(handle(), code));
        // Advanced before the null check, or a trailing comment would loop forever.
        tail = next;
        if (!raw)
            continue; // white space or a comment
        SqliteStatement statement(handle(), raw);
        QV_TRY(statement.run());
    }
    return {};
}

// Compiles the first statement in `sql`; SQLite is given no place to report a tail, so text after
// it goes unnoticed.
Result<SqliteStatement> SqliteConnection::prepare(std::string_view sql)
{
    sqlite3_stmt* raw = nullptr;
    const int code = sqlite3_prepare_v2(handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    if (code != SQLITE_OK) {
        sqlite3_finalize(raw);
        return fail(sqlite_error(handle(), code));
    }
    return SqliteStatement(handle(), raw);
}

std::int64_t SqliteConnection::changes() const
{
    return sqlite3_changes64(handle());
}

Error SqliteConnection::last_error() const
{
    return sqlite_error(handle(), sqlite3_errcode(handle()));
}

void SqliteStatement::Finalize::operator()(sqlite3_stmt* statement) const noexcept
{
    sqlite3_finalize(statement);
}

SqliteStatement::SqliteStatement(sqlite3* connection, sqlite3_stmt* statement)
    : m_connection(connection), m_statement(statement)
{
}

Error SqliteStatement::error() const
{
    return sqlite_error(m_connection, sqlite3_errcode(m_connection));
}

Result<void> SqliteStatement::bind(int index, std::int64_t value)
{
    if (sqlite3_bind_int64(m_statement.get(), index, value) != SQLITE_OK)
        return fail(error());
    return {};
}

Result<void> SqliteStatement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away before
    // step().
    if (sqlite3_bind_text64(m_statement.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
        return fail(error());
    return {};
}

Result<void> SqliteStatement::bind_null(int index)
{
    if (sqlite3_bind_null(m_statement.get(), index) != SQLITE_OK)
        return fail(error());
    return {};
}

Result<void> SqliteStatement::bind(int index, const std::optional<std::int64_t>& value)
{
    return value ? bind(index, *value) : bind_null(index);
}

Result<void> SqliteStatement::bind(int index, const std::optional<std::string>& text)
{
    return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Result<bool> SqliteStatement::step()
{
    const int code = sqlite3_step(m_statement.get());
    if (code == SQLITE_ROW)
        return true;
    if (code == SQLITE_DONE)
        return false;
    return fail(error());
}

Result<void> SqliteStatement::run()
{
    while (QV_TRY(step())) {
    }
    return {};
}

// Bindings survive a reset, so a parameter that is not bound again keeps its previous value.
void SqliteStatement::reset()
{
    // The error of a failed step was already returned by step().
    sqlite3_reset(m_statement.get());
}

std::string SqliteStatement::column_name(int column) const
{
    const char* name = sqlite3_column_name(m_statement.get(), column);
    return name ? name : std::to_string(column);
}

int SqliteStatement::column_count() const
{
    return sqlite3_column_count(m_statement.get());
}

bool SqliteStatement::column_is_null(int column) const
{
    return sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL;
}

// The class is checked first because sqlite3_column_int64 converts silently: the text 'abc' would
// read as 0.
Result<std::int64_t> SqliteStatement::column_int64(int column) const
{
    const int type = sqlite3_column_type(m_statement.get(), column);
    if (type != SQLITE_INTEGER)
        return fail(conversion_error("column " + column_name(column) + ": expected an integer, found " +
                                     storage_class_name(type)));
    return static_cast<std::int64_t>(sqlite3_column_int64(m_statement.get(), column));
}

Result<std::optional<std::int64_t>> SqliteStatement::column_optional_int64(int column) const
{
    if (column_is_null(column))
        return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(QV_TRY(column_int64(column)));
}

Result<std::string> SqliteStatement::column_text(int column) const
{
    const int type = sqlite3_column_type(m_statement.get(), column);
    if (type != SQLITE_TEXT)
        return fail(
            conversion_error("column " + column_name(column) + ": expected text, found " + storage_class_name(type)));
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    // Asked after sqlite3_column_text, so the count is for the UTF-8 form; using it also keeps
    // text behind an embedded NUL.
    const int size = sqlite3_column_bytes(m_statement.get(), column);
    std::string text(bytes ? bytes : "", bytes ? static_cast<std::size_t>(size) : 0);
    if (!is_valid_utf8(text))
        return fail(conversion_error("column " + column_name(column) + ": text is not valid UTF-8"));
    return text;
}

Result<std::optional<std::string>> SqliteStatement::column_optional_text(int column) const
{
    if (column_is_null(column))
        return std::optional<std::string>();
    return std::optional<std::string>(QV_TRY(column_text(column)));
}

// The guard stores the connection's address, so the SqliteConnection must stay in place until the
// guard is finished.
Result<SqliteTransaction> SqliteTransaction::begin(SqliteConnection& connection)
{
    QV_TRY(connection.execute("BEGIN DEFERRED"));
    return SqliteTransaction(connection);
}

SqliteTransaction::SqliteTransaction(SqliteTransaction&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
{
}

SqliteTransaction::~SqliteTransaction()
{
    rollback();
}

Result<void> SqliteTransaction::commit()
{
    if (!m_connection)
        unreachable("commit of a finished transaction");
    auto committed = m_connection->execute("COMMIT");
    // A COMMIT that fails, for instance because the database is busy, can leave the transaction
    // open. `committed` already holds its own error text, so the rollback cannot overwrite it.
    if (!committed) {
        rollback();
        return committed;
    }
    m_connection = nullptr;
    return {};
}

void SqliteTransaction::rollback() noexcept
{
    if (!m_connection)
        return;
    // A failed ROLLBACK means SQLite already ended the transaction itself.
    (void)m_connection->execute("ROLLBACK");
    m_connection = nullptr;
}

} // namespace quorvex::host
