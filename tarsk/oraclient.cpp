// The Oracle client layer over libpq. Oracle's meaning comes from four things:
// the orafce extension (Oracle's types and functions, searched before PostgreSQL's),
// the statement forms and rewrites of oratranslate (users, directories, external
// tables through oraexternal), what oraclient.sql installs (catalogue views, the
// checking functions behind users, grants, directories and external files), and
// the transaction handling below: a transaction opens with
// the first change, every statement in it runs under a savepoint so that a failing
// one undoes only itself, and DDL first commits the open work and then runs in a
// short transaction of its own.
#include "tarsk/oraclient.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tarsk/oraexternal.h"
#include "tarsk/oratranslate.h"

namespace {

// Oracle's DDL does not wait for locks that other sessions hold: a DDL
// statement fails after this time rather than blocking its caller.
const char kDdlLockTimeout[] = "SET LOCAL lock_timeout = '5s'";
const char kSavepoint[] = "SAVEPOINT ora_statement";
const char kRollbackSavepoint[] = "ROLLBACK TO SAVEPOINT ora_statement";
const char kReleaseSavepoint[] = "RELEASE SAVEPOINT ora_statement";
const char kCursor[] = "ora_cursor";
// What every session sets: Oracle's types and functions (orafce, schema oracle)
// come before PostgreSQL's, the layer's objects (public) before both; texts are
// read as SQL has them; orafce's VARCHAR2 concatenation skips NULLs.
const char kSessionOptions[] =
    "-c search_path=\"$user\",public,oracle,pg_catalog -c standard_conforming_strings=on"
    " -c orafce.varchar2_null_safe_concat=on";

const char kNotConnected[] = "ORA-03114: not connected to ORACLE";
const char kConnectionLost[] = "ORA-03113: end-of-file on communication channel";
const char kLogonDenied[] = "ORA-01017: invalid username/password; logon denied";
const char kNullPassword[] = "ORA-01005: null password given; logon denied";
const char kNoListener[] = "ORA-12541: TNS:no listener";
const char kRolledBack[] = "ORA-02091: transaction rolled back";
const char kTableMissing[] = "ORA-00942: table or view does not exist";
const char kNameUsed[] = "ORA-00955: name is already used by an existing object";
const char kUserConflict[] = "ORA-01920: user name conflicts with another user or role name";
const char kUserMissing[] = "ORA-01918: user does not exist";
const char kDirectoryMissing[] = "ORA-06564: object does not exist";
const char kInvalidCharacter[] = "ORA-00911: invalid character";

// Oracle's codes for server errors (SQLSTATE) of one statement form.
struct FormCode {
    COraForm form;
    const char* sqlstate;
    const char* text;
};
const FormCode kFormCodes[] = {
    {COraForm::CreateUser, "42710", kUserConflict},  {COraForm::CreateUser, "42P06", kUserConflict},
    {COraForm::AlterUser, "42704", kUserMissing},    {COraForm::GrantDba, "42704", kUserMissing},
    {COraForm::CreateDirectory, "23505", kNameUsed},
};

// Oracle's codes for server errors of any statement; `part`, when given, must be
// in the server's message.
struct Code {
    const char* sqlstate;
    const char* text;
    const char* part;
};
const Code kCodes[] = {
    {"42P01", kTableMissing, nullptr},
    {"42P07", kNameUsed, nullptr},
    {"42710", kNameUsed, nullptr},
    {"23505", "ORA-00001: unique constraint violated", nullptr},
    {"23502", "ORA-01400: cannot insert NULL", nullptr},
    {"22001", "ORA-12899: value too large for column", nullptr},
    {"22023", "ORA-12899: value too large for column", "too long for type"},
    {"2200H", "ORA-08004: sequence exceeds MAXVALUE or MINVALUE and cannot be instantiated", nullptr},
    {"22012", "ORA-01476: divisor is equal to zero", nullptr},
    {"55P03", "ORA-00054: resource busy and acquire with NOWAIT specified or timeout expired", nullptr},
    {"42501", "ORA-01031: insufficient privileges", nullptr},
    {"28P01", kLogonDenied, nullptr},
    {"28000", kLogonDenied, nullptr},
};

// Errors raised by the layer's own functions carry their Oracle text already;
// their SQLSTATE starts with "OR".
std::string oraMessage(COraForm form, const char* sqlstate, const char* serverText, const char* detail)
{
    if (std::strncmp(sqlstate, "OR", 2) == 0)
        return std::string(serverText) + (detail ? std::string("\n") + detail : "");
    for (const FormCode& c : kFormCodes) {
        if (c.form == form && std::strcmp(c.sqlstate, sqlstate) == 0)
            return c.text;
    }
    for (const Code& c : kCodes) {
        if (std::strcmp(c.sqlstate, sqlstate) == 0 && (!c.part || std::strstr(serverText, c.part)))
            return c.text;
    }
    return std::string(sqlstate) + ": " + serverText;
}

// A failed log-on in Oracle's words where the reason is known.
std::string logonMessage(const char* serverText)
{
    static const char* const kDenied[] = {"password authentication failed", "does not exist",
                                          "no password supplied", "no pg_hba.conf entry"};
    static const char* const kUnreachable[] = {"Connection refused", "could not connect", "No such file"};
    for (const char* text : kDenied) {
        if (std::strstr(serverText, text))
            return kLogonDenied;
    }
    for (const char* text : kUnreachable) {
        if (std::strstr(serverText, text))
            return std::string(kNoListener) + " (" + serverText + ")";
    }
    return serverText;
}

std::string withCase(const std::string& text, int (*convert)(int))
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(convert(static_cast<unsigned char>(c)));
    return out;
}

void quietNotice(void*, const char*) {}

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

bool succeeded(const Result& r)
{
    if (!r)
        return false;
    ExecStatusType status = PQresultStatus(r.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

struct COraSession::Impl {
    PGconn* conn = nullptr;
    bool connected = false;
    COraError error;
    enum class QueryState { None, Open, Done } query = QueryState::None;
    bool queryOwnsTransaction = false;
    std::string queryText;

    void fail(const std::string& msg, const std::string& statement) { error = {msg + "\n", statement, ""}; }

    // Records the failed server result `r` as the failure of `statement`. A lost
    // connection leaves the session not connected, so that callers who check
    // connected() log on again.
    void failResult(const Result& r, COraForm form, const std::string& statement)
    {
        if (PQstatus(conn) == CONNECTION_BAD) {
            fail(kConnectionLost, statement);
            connected = false;
            query = QueryState::None;
            return;
        }
        const char* sqlstate = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
        const char* text = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        const char* detail = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_DETAIL) : nullptr;
        if (!text)
            text = PQerrorMessage(conn);
        fail(oraMessage(form, sqlstate ? sqlstate : "", text, detail), statement);
    }

    Result exec(const std::string& sql)
    {
        return Result(PQexecParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
    }

    // Runs a statement of the layer's own; a failure counts as one of `statement`.
    bool control(const std::string& sql, const std::string& statement)
    {
        Result r = exec(sql);
        if (succeeded(r))
            return true;
        failResult(r, COraForm::Dml, statement);
        return false;
    }

    bool inTransaction() const { return PQtransactionStatus(conn) != PQTRANS_IDLE; }

    int notConnected(const std::string& statement)
    {
        fail(kNotConnected, statement);
        return -1;
    }

    // COMMIT, which the server answers with "ROLLBACK" when the transaction had failed.
    bool commitChecked(const std::string& statement)
    {
        Result r = exec("COMMIT");
        if (!succeeded(r)) {
            failResult(r, COraForm::Commit, statement);
            return false;
        }
        if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0) {
            fail(kRolledBack, statement);
            return false;
        }
        return true;
    }

    int commit(const std::string& statement)
    {
        if (closeQuery() != 0)
            return -1;
        if (!inTransaction())
            return 0;
        return commitChecked(statement) ? 0 : -1;
    }

    int rollback(const std::string& statement)
    {
        if (query == QueryState::Open)
            abortQuery();
        query = QueryState::None;
        if (!inTransaction())
            return 0;
        return control("ROLLBACK", statement) ? 0 : -1;
    }

    // "set transaction read write": opens the transaction, if none is open.
    int begin(const std::string& statement)
    {
        if (inTransaction())
            return 0;
        return control("BEGIN", statement) ? 0 : -1;
    }

    // One statement of the transaction; a change opens a transaction when none is
    // open, a query outside one runs on its own. A failure undoes only the statement.
    int statement(const COraStatement& s, bool change)
    {
        if (change && !inTransaction() && !control("BEGIN", s.sql))
            return -1;
        bool savepoint = inTransaction();
        if (savepoint && !control(kSavepoint, s.sql))
            return -1;
        Result r = exec(s.sql);
        if (!succeeded(r)) {
            failResult(r, s.form, s.sql);
            if (savepoint) {
                exec(kRollbackSavepoint);
                exec(kReleaseSavepoint);
            }
            return -1;
        }
        return savepoint && !control(kReleaseSavepoint, s.sql) ? -1 : 0;
    }

    // One value from the catalogue, `param` as $1; `found` false when there is no row.
    bool lookup(const char* sql, const std::string& param, std::string& value, bool& found,
                const std::string& statement)
    {
        const char* values[] = {param.c_str()};
        Result r(PQexecParams(conn, sql, 1, nullptr, values, nullptr, nullptr, 0));
        if (!succeeded(r)) {
            failResult(r, COraForm::Query, statement);
            return false;
        }
        found = PQntuples(r.get()) > 0 && !PQgetisnull(r.get(), 0, 0);
        if (found)
            value = PQgetvalue(r.get(), 0, 0);
        return true;
    }

    // The catalogue names (schema, table) of external table `name`; `found`
    // false when `name` is no external table.
    bool externalTable(const std::string& name, std::string& schema, std::string& table, bool& found,
                       const std::string& statement)
    {
        const char* values[] = {name.c_str(), kExternalComment};
        Result r(PQexecParams(
            conn,
            "SELECT n.nspname, c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n"
            " ON n.oid = c.relnamespace WHERE c.oid = pg_catalog.to_regclass($1) AND c.relkind = 'v'"
            " AND pg_catalog.obj_description(c.oid, 'pg_class') = $2",
            2, nullptr, values, nullptr, nullptr, 0));
        if (!succeeded(r)) {
            failResult(r, COraForm::Query, statement);
            return false;
        }
        found = PQntuples(r.get()) > 0;
        if (found) {
            schema = PQgetvalue(r.get(), 0, 0);
            table = PQgetvalue(r.get(), 0, 1);
        }
        return true;
    }

    // The server statements of a DDL form. Users, grants and directories go
    // through the functions of oraclient.sql, which check what they are given.
    bool ddlSteps(const COraStatement& s, std::vector<std::string>& steps)
    {
        std::string schema, table, error;
        bool found = false;
        switch (s.form) {
            case COraForm::CreateUser:
                steps = {"SELECT public.ora_create_user(" + oraSqlLiteral(s.name) + ", " +
                         oraSqlLiteral(s.text) + ")"};
                return true;
            case COraForm::AlterUser:
                steps = {"SELECT public.ora_alter_user(" + oraSqlLiteral(s.name) + ", " +
                         oraSqlLiteral(s.text) + ")"};
                return true;
            case COraForm::GrantDba:
                steps = {"SELECT public.ora_grant_dba(" + oraSqlLiteral(s.name) + ")"};
                return true;
            case COraForm::CreateDirectory:
                steps = {"SELECT public.ora_create_directory(" + oraSqlLiteral(s.name) + ", " +
                         oraSqlLiteral(s.text) + ", " + (s.replace ? "true" : "false") + ")"};
                return true;
            case COraForm::CreateExternalTable:
                if (!directoryExists(s.external.directory, s.sql))
                    return false;
                if (!oraExternalStatements(s.name, s.external, steps, error)) {
                    fail("ORA-29913: error in executing ODCIEXTTABLEOPEN callout\n" + error, s.sql);
                    return false;
                }
                return true;
            case COraForm::AlterLocation:
                if (!externalTable(s.name, schema, table, found, s.sql))
                    return false;
                if (!found) {
                    fail(kTableMissing, s.sql);
                    return false;
                }
                steps = {oraExternalLocation(schema, table, s.text)};
                return true;
            case COraForm::DropTable:
                if (!externalTable(s.name, schema, table, found, s.sql))
                    return false;
                steps = {found ? oraExternalDrop(schema, table) : s.sql};
                return true;
            default:
                steps = {s.sql};
                return true;
        }
    }

    bool directoryExists(const std::string& directory, const std::string& statement)
    {
        std::string path;
        bool found = false;
        if (!lookup("SELECT directory_path FROM public.all_directories WHERE directory_name = $1",
                    withCase(directory, ::toupper), path, found, statement)) {
            return false;
        }
        if (!found)
            fail(kDirectoryMissing, statement);
        return found;
    }

    // DDL: commits the open work, then runs in a transaction of its own.
    int ddl(const COraStatement& s)
    {
        if (PQtransactionStatus(conn) == PQTRANS_INERROR) {
            exec("ROLLBACK");
        } else if (inTransaction() && !commitChecked(s.sql)) {
            return -1;
        }
        std::vector<std::string> steps;
        if (!ddlSteps(s, steps))
            return -1;
        if (!control("BEGIN", s.sql))
            return -1;
        if (!control(kDdlLockTimeout, s.sql)) {
            exec("ROLLBACK");
            return -1;
        }
        for (const std::string& step : steps) {
            Result r = exec(step);
            if (!succeeded(r)) {
                failResult(r, s.form, s.sql);
                exec("ROLLBACK");
                return -1;
            }
        }
        return commitChecked(s.sql) ? 0 : -1;
    }

    int execute(const std::string& sql)
    {
        if (closeQuery() != 0)
            return -1;
        if (!connected)
            return notConnected(sql);
        if (!wholeText(sql))
            return -1;
        COraStatement s = oraTranslate(sql);
        switch (s.form) {
            case COraForm::Query:
                return statement(s, false);
            case COraForm::Dml:
                return statement(s, true);
            case COraForm::Commit:
                return commit(sql);
            case COraForm::Rollback:
                return rollback(sql);
            case COraForm::SetTransaction:
                return begin(sql);
            default:
                return ddl(s);
        }
    }

    // The server takes a statement up to its first NUL byte: a statement that
    // holds one would run cut short.
    bool wholeText(const std::string& sql)
    {
        if (sql.find('\0') == std::string::npos)
            return true;
        fail(kInvalidCharacter, sql);
        return false;
    }

    // Ends a failed query: its own transaction, or its savepoint, is rolled back.
    void abortQuery()
    {
        if (queryOwnsTransaction) {
            exec("ROLLBACK");
        } else {
            exec(kRollbackSavepoint);
            exec(kReleaseSavepoint);
        }
        query = QueryState::None;
    }

    int closeQuery()
    {
        if (query != QueryState::Open) {
            query = QueryState::None;
            return 0;
        }
        query = QueryState::None;
        if (!control(std::string("CLOSE ") + kCursor, queryText)) {
            exec(queryOwnsTransaction ? "ROLLBACK" : kRollbackSavepoint);
            return -1;
        }
        if (queryOwnsTransaction)
            return commitChecked(queryText) ? 0 : -1;
        return control(kReleaseSavepoint, queryText) ? 0 : -1;
    }
};

COraSession::COraSession() : m_impl(new Impl) {}

COraSession::~COraSession()
{
    logoff();
}

bool COraSession::initialize()
{
    return PQisthreadsafe() != 0;
}

int COraSession::logon(const std::string& user, const std::string& password)
{
    logoff();
    Impl& d = *m_impl;
    if (password.empty()) {
        d.fail(kNullPassword, "");
        return -1;
    }
    // Oracle user names are case-insensitive: the roles are lower case.
    std::string role = withCase(user, ::tolower);
    // An empty value leaves the database to libpq's environment (PGDATABASE).
    const char* database = std::getenv("PGDATABASE") ? "" : "postgres";
    const char* const keys[] = {"user",    "password", "dbname", "application_name", "connect_timeout",
                                "options", nullptr};
    const char* const values[] = {role.c_str(), password.c_str(), database, "libtarsk",
                                  "10",         kSessionOptions,  nullptr};
    d.conn = PQconnectdbParams(keys, values, 0);
    if (!d.conn || PQstatus(d.conn) != CONNECTION_OK) {
        d.fail(logonMessage(d.conn ? PQerrorMessage(d.conn) : "out of memory"), "");
        PQfinish(d.conn);
        d.conn = nullptr;
        return -1;
    }
    PQsetNoticeProcessor(d.conn, quietNotice, nullptr);
    d.connected = true;
    return 0;
}

void COraSession::logoff()
{
    Impl& d = *m_impl;
    if (d.conn)
        PQfinish(d.conn);
    d.conn = nullptr;
    d.connected = false;
    d.query = Impl::QueryState::None;
}

bool COraSession::connected() const
{
    return m_impl->connected;
}

int COraSession::execute(const std::string& sql)
{
    return m_impl->execute(sql);
}

int COraSession::checkSyntax(const std::string& sql)
{
    Impl& d = *m_impl;
    if (d.closeQuery() != 0)
        return -1;
    if (!d.connected)
        return d.notConnected(sql);
    if (!d.wholeText(sql))
        return -1;
    COraStatement s = oraTranslate(sql);
    if (s.form != COraForm::Query && s.form != COraForm::Dml && s.form != COraForm::Ddl)
        return 0;
    // A failed parse would spoil the open transaction: it runs under a savepoint.
    bool savepoint = d.inTransaction();
    if (savepoint && !d.control(kSavepoint, sql))
        return -1;
    Result r(PQprepare(d.conn, "", s.sql.c_str(), 0, nullptr));
    bool ok = succeeded(r);
    if (!ok)
        d.failResult(r, s.form, sql);
    if (savepoint) {
        if (!ok)
            d.exec(kRollbackSavepoint);
        if (!d.control(kReleaseSavepoint, sql))
            return -1;
    }
    return ok ? 0 : -1;
}

int COraSession::openQuery(const std::string& sql, std::vector<std::string>& columns)
{
    Impl& d = *m_impl;
    columns.clear();
    if (d.closeQuery() != 0)
        return -1;
    if (!d.connected)
        return d.notConnected(sql);
    if (!d.wholeText(sql))
        return -1;
    COraStatement s = oraTranslate(sql);
    if (s.form != COraForm::Query) {
        int rc = d.execute(sql);
        d.query = Impl::QueryState::Done;
        return rc;
    }
    // A cursor lives in a transaction: the open one (under a savepoint), or one of
    // its own that ends with the query.
    d.queryOwnsTransaction = !d.inTransaction();
    d.queryText = sql;
    if (!d.control(d.queryOwnsTransaction ? "BEGIN" : kSavepoint, sql))
        return -1;
    Result r = d.exec(std::string("DECLARE ") + kCursor + " NO SCROLL CURSOR FOR " + s.sql);
    if (succeeded(r))
        r.reset(PQdescribePortal(d.conn, kCursor));
    if (!succeeded(r)) {
        d.failResult(r, s.form, sql);
        d.abortQuery();
        return -1;
    }
    for (int i = 0; i < PQnfields(r.get()); ++i)
        columns.push_back(withCase(PQfname(r.get(), i), ::toupper));
    d.query = Impl::QueryState::Open;
    return 0;
}

int COraSession::fetch(size_t maxRows, std::vector<COraRow>& rows)
{
    Impl& d = *m_impl;
    if (d.query != Impl::QueryState::Open || maxRows == 0)
        return 0;
    Result r = d.exec("FETCH FORWARD " + std::to_string(maxRows) + " FROM " + kCursor);
    if (!succeeded(r)) {
        d.failResult(r, COraForm::Query, d.queryText);
        d.abortQuery();
        return -1;
    }
    int count = PQntuples(r.get());
    int fields = PQnfields(r.get());
    for (int i = 0; i < count; ++i) {
        COraRow row(static_cast<size_t>(fields));
        for (int c = 0; c < fields; ++c) {
            if (!PQgetisnull(r.get(), i, c)) {
                row[static_cast<size_t>(c)].emplace(PQgetvalue(r.get(), i, c),
                                                    static_cast<size_t>(PQgetlength(r.get(), i, c)));
            }
        }
        rows.push_back(std::move(row));
    }
    return count;
}

int COraSession::closeQuery()
{
    return m_impl->closeQuery();
}

int COraSession::commit()
{
    if (!m_impl->connected)
        return m_impl->notConnected("commit");
    return m_impl->commit("commit");
}

int COraSession::rollback()
{
    if (!m_impl->connected)
        return m_impl->notConnected("rollback");
    return m_impl->rollback("rollback");
}

const COraError& COraSession::lastError() const
{
    return m_impl->error;
}
