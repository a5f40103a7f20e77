// The Oracle client layer of libtarsk: one session with the database, offering
// what CTarsk needs of an Oracle client library and nothing more: log on by user
// and password, run one statement, read a query's rows as text with their column
// names, check a statement, commit, roll back, log off.
//
// The session behaves as an Oracle session: no auto-commit, a transaction opens
// with the first change and ends with commit or rollback, DDL commits, a failing
// statement undoes only itself, logging off without commit discards the open work.
// Failures return -1 and leave the error in lastError(), as the Oracle client
// reports it: the message (with Oracle's code first where one applies), the
// statement text and the variable information.
//
// This implementation (oraclient.cpp) runs on a PostgreSQL server found through
// libpq's environment (PGHOST, PGPORT, PGDATABASE), as the Oracle client takes its
// default database from the environment; a site with the Oracle client library
// can put an implementation over OCI behind the same declarations.
#ifndef QELVOR_TARSK_ORACLIENT_H
#define QELVOR_TARSK_ORACLIENT_H

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct COraError {
    std::string msg;       // "ORA-00942: table or view does not exist\n"
    std::string stm_text;  // the statement as it was given
    std::string var_info;  // bind variables involved (this layer binds none)
};

using COraValue = std::optional<std::string>;  // no value: SQL NULL
using COraRow = std::vector<COraValue>;

class COraSession {
public:
    COraSession();
    ~COraSession();  // logs off without commit
    COraSession(const COraSession&) = delete;
    COraSession& operator=(const COraSession&) = delete;

    // Process-wide set-up of the client library, once before any session is used
    // from several threads; false when the library cannot serve threads.
    static bool initialize();

    // Logs on as `user` (an Oracle name: any case) with `password`. A session that
    // is logged on logs off first.
    int logon(const std::string& user, const std::string& password);
    void logoff();
    bool connected() const;

    // Runs one statement. A query runs without fetching its rows.
    int execute(const std::string& sql);
    // Parses the statement on the server without running it.
    int checkSyntax(const std::string& sql);

    // Opens a query and gives the names of its result columns. A statement that is
    // not a query is run instead, and gives no columns and no rows.
    int openQuery(const std::string& sql, std::vector<std::string>& columns);
    // Appends up to `maxRows` rows of the open query, one server round trip;
    // returns the number appended (fewer than `maxRows` at the end) or -1.
    int fetch(size_t maxRows, std::vector<COraRow>& rows);
    // Closes the open query, if any.
    int closeQuery();

    int commit();
    int rollback();

    const COraError& lastError() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

#endif
