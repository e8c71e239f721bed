/*
 * Move-only owners for SQLite's C handles. `Connection` opens a file and prepares statements,
 * `Statement` binds, steps and reads, and `Transaction` brackets writes with `BEGIN IMMEDIATE`,
 * rolling back unless committed. Non-OK codes go through `check` and `fail`, or through the inline
 * handling in the constructor and `step`, and become a `SqliteError` carrying the extended code
 * and the message. A `Statement` keeps the connection's raw pointer only to read its error state.
 */
#include "library/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace brimloft::sqlite {
namespace {

// Without a connection there is no message to read, so the text comes from the bare code.
[[noreturn]] void fail(sqlite3* db, int code) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw SqliteError(db != nullptr ? sqlite3_extended_errcode(db) : code, message);
}

void check(sqlite3* db, int code) {
    if (code != SQLITE_OK) {
        fail(db, code);
    }
}

}  // namespace

SqliteError::SqliteError(int code, const std::string& message)
    : Error("SQLite: " + message), _code(code) {}

bool SqliteError::damaged() const {
    // Extended result codes carry their primary code in the low byte, so every variant of a
    // primary code is caught here.
    const int primary = _code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool SqliteError::locked() const {
    const int primary = _code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

Connection::Connection(const std::string& path, Mode mode) {
    // Each connection belongs to one thread, so SQLite's own mutexes would only cost time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
                      (mode == Mode::createOrOpen ? SQLITE_OPEN_CREATE : 0);
    // `_db` is set even when the open fails, which is why the error is read from it before
    // closing.
    const int code = sqlite3_open_v2(path.c_str(), &_db, flags, nullptr);
    if (code != SQLITE_OK) {
        // A handle comes back even on failure, holding the reason; it is closed with the owner.
        const SqliteError error(sqlite3_extended_errcode(_db),
                                _db != nullptr ? sqlite3_errmsg(_db) : sqlite3_errstr(code));
        _close();
        throw error;
    }
    // From here on, codes reaching `SqliteError` are extended ones, which `damaged` and `locked`
    // mask down.
    sqlite3_extended_result_codes(_db, 1);
}

Connection::~Connection() {
    _close();
}

// The source is left null, so its destructor closes nothing.
Connection::Connection(Connection&& other) noexcept : _db(std::exchange(other._db, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this guard, a self-move would close the handle it is about to keep.
    if (this != &other) {
        _close();
        _db = std::exchange(other._db, nullptr);
    }
    return *this;
}

void Connection::_close() noexcept {
    // Statements are finalised by their own owners first; close_v2 waits for any that are not.
    sqlite3_close_v2(std::exchange(_db, nullptr));
}

void Connection::_execute(const char* sql) {
    check(_db, sqlite3_exec(_db, sql, nullptr, nullptr, nullptr));
}

Statement Connection::_prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    // A length of -1 reads the SQL up to its terminating NUL.
    check(_db, sqlite3_prepare_v2(_db, sql, -1, &statement, nullptr));
    return Statement(_db, statement);
}

void Connection::setBusyTimeout(int milliseconds) {
    check(_db, sqlite3_busy_timeout(_db, milliseconds));
}

std::int64_t Connection::lastInsertRowid() const {
    // This is per connection, and 0 when it has inserted no row yet.
    return sqlite3_last_insert_rowid(_db);
}

Statement::~Statement() {
    _finalize();
}

Statement::Statement(Statement&& other) noexcept
    : _db(other._db), _statement(std::exchange(other._statement, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        _finalize();
        _db = other._db;
        _statement = std::exchange(other._statement, nullptr);
    }
    return *this;
}

void Statement::_finalize() noexcept {
    sqlite3_finalize(std::exchange(_statement, nullptr));
}

Statement& Statement::bind(int index, std::int64_t value) {
    check(_db, sqlite3_bind_int64(_statement, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // `SQLITE_TRANSIENT` makes SQLite copy the bytes, so the view only needs to live through this
    // call.
    check(_db, sqlite3_bind_text64(_statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8));
    return *this;
}

Statement& Statement::bindNull(int index) {
    check(_db, sqlite3_bind_null(_statement, index));
    return *this;
}

bool Statement::step() {
    const int code = sqlite3_step(_statement);
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        return false;
    }
    // The statement stays usable after a reset; the error is the connection's.
    const SqliteError error(sqlite3_extended_errcode(_db), sqlite3_errmsg(_db));
    // The error is captured before the reset so that the thrown message describes the failed step.
    sqlite3_reset(_statement);
    throw error;
}

void Statement::run() {
    // Any rows are stepped past and discarded.
    while (step()) {
    }
    reset();
}

void Statement::reset() {
    sqlite3_reset(_statement);
    // Bindings are cleared too, so every parameter must be bound again before the next use.
    sqlite3_clear_bindings(_statement);
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(_statement, column);
}

std::string Statement::text(int column) const {
    // The text is read before its byte count, the order SQLite asks for. A NULL column comes back
    // as an empty string, so `isNull` is what tells NULL from ''.
    const auto* bytes = sqlite3_column_text(_statement, column);
    const int size = sqlite3_column_bytes(_statement, column);
    return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), size)
                            : std::string();
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(_statement, column) == SQLITE_NULL;
}

Transaction::Transaction(Connection& connection) : _connection(connection) {
    // IMMEDIATE takes the write lock now, so a busy file fails here and not halfway through.
    _connection.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    // Still true if `commit` threw, so a failed COMMIT is rolled back here.
    if (_open) {
        // Nothing to report: the changes are dropped either way.
        sqlite3_exec(_connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

void Transaction::commit() {
    _connection.execute("COMMIT");
    // Cleared only after COMMIT succeeded.
    _open = false;
}

}  // namespace brimloft::sqlite
