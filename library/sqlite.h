// Owners of SQLite's connection and statement handles, and the few calls the library's index makes
// through them. SQL is always a string literal of ours (the templates below take only character
// arrays); every value goes in as a bound parameter. A connection and its statements are used by
// one thread at a time; nothing here is shared or locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace brimloft::sqlite {

// A failed SQLite call: the extended result code and the connection's own message.
class SqliteError : public Error {
  public:
    SqliteError(int code, const std::string& message);
    int code() const { return _code; }
    // The file is not a database, or its pages contradict one another.
    bool damaged() const;
    // Another connection kept the file locked past the busy timeout.
    bool locked() const;

  private:
    int _code;
};

class Statement;

// One open database file, closed with its owner.
class Connection {
  public:
    enum class Mode { createOrOpen, openExisting };

    // Throws SqliteError when the file cannot be opened.
    Connection(const std::string& path, Mode mode);
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs statements that take no values (schema, pragmas).
    template <std::size_t N>
    void execute(const char (&sql)[N]) {
        _execute(sql);
    }
    template <std::size_t N>
    Statement prepare(const char (&sql)[N]);

    // The first column of the first row of a statement that takes no values; 0 without a row.
    template <std::size_t N>
    std::int64_t integer(const char (&sql)[N]);

    void setBusyTimeout(int milliseconds);
    std::int64_t lastInsertRowid() const;
    sqlite3* handle() const { return _db; }

  private:
    void _execute(const char* sql);
    Statement _prepare(const char* sql);
    void _close() noexcept;

    sqlite3* _db = nullptr;
};

// A prepared statement: bind values, step through rows, read columns, reset for the next use.
class Statement {
  public:
    Statement(sqlite3* db, sqlite3_stmt* statement) : _db(db), _statement(statement) {}
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, as in the SQL ("?1").
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, std::string_view text);
    Statement& bindNull(int index);
    // True while a row is ready to read; false once the statement is done.
    bool step();
    // Steps a statement that returns no rows, then resets it.
    void run();
    // Makes the statement ready for new values.
    void reset();

    std::int64_t integer(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const;

  private:
    void _finalize() noexcept;

    sqlite3* _db = nullptr;
    sqlite3_stmt* _statement = nullptr;
};

// A write transaction that is rolled back unless committed.
class Transaction {
  public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Connection& _connection;
    bool _open = true;
};

template <std::size_t N>
Statement Connection::prepare(const char (&sql)[N]) {
    return _prepare(sql);
}

template <std::size_t N>
std::int64_t Connection::integer(const char (&sql)[N]) {
    Statement statement = _prepare(sql);
    return statement.step() ? statement.integer(0) : 0;
}

}  // namespace brimloft::sqlite
