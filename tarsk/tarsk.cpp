/*
 * Holds one database session per CTarsk object and turns its results into rows of column-name to
 * text maps, with NULL shown as the string "NULL". Most calls that touch the connection take the
 * process-wide initMutex through CLockGuard, so the database calls of all CTarsk objects in the
 * process run one at a time. The mutex is created with default attributes and so is not recursive.
 * That is why helpers such as existDB, existTable and RowsCountBySQL take no lock themselves and
 * leave it to getAllResult. Failures are recorded in m_lastError by addLastError and reported as
 * -1, except in GetColums.
 */
#include "tarsk/tarsk.h"

#include <pthread.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Set up by the constructor of the global initMutex and used only through CInitMutex.
pthread_mutex_t g_mutex;

// Rows read per server round trip.
const int kFetchRows = 500;

// A failing mutex call means the lock is broken: no Oracle work may go on.
void checkMutex(int rc, const char* call)
{
    if (rc != 0) {
        std::fprintf(stderr, "tarsk: %s failed: %s\n", call, std::strerror(rc));
        std::abort();
    }
}

// Holds initMutex for one operation.
class CLockGuard {
public:
    // The line number is handed to lock and unlock, which ignore it.
    explicit CLockGuard(int line) : m_line(line) { initMutex.lock(m_line); }
    ~CLockGuard() { initMutex.unlock(m_line); }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    int m_line;
};

}  // namespace

// One instance per process, shared by every CTarsk.
CInitMutex initMutex;

CInitMutex::CInitMutex()
{
    checkMutex(pthread_mutex_init(&g_mutex, nullptr), "pthread_mutex_init");
}

CInitMutex::~CInitMutex()
{
    pthread_mutex_destroy(&g_mutex);
}

void CInitMutex::lock(int)
{
    checkMutex(pthread_mutex_lock(&g_mutex), "pthread_mutex_lock");
}

void CInitMutex::unlock(int)
{
    checkMutex(pthread_mutex_unlock(&g_mutex), "pthread_mutex_unlock");
}

std::string OracleToUpper(const std::string& s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The credentials are kept for connectDB() and reconnectDB(). A failed initialize only sets
// m_lastError, and the object is still built.
CTarsk::CTarsk(const std::string& user, const std::string& password) : m_user(user), m_password(password)
{
    CLockGuard lock(__LINE__);
    if (!COraSession::initialize())
        m_lastError = "the Oracle client library cannot serve threads";
}

CTarsk::~CTarsk()
{
    m_conn.logoff();
}

int CTarsk::connectDB()
{
    return connectDB(m_user, m_password);
}

int CTarsk::connectDB(const std::string& user, const std::string& password)
{
    CLockGuard lock(__LINE__);
    if (m_conn.logon(user, password) != 0) {
        addLastError(m_conn.lastError());
        return -1;
    }
    return 0;
}

int CTarsk::closeDB()
{
    CLockGuard lock(__LINE__);
    int rc = 0;
    // Without a live connection, logoff is still called and 0 returned. With one, the commit runs
    // first and logoff follows even when the commit failed, in which case -1 is returned.
    if (!m_conn.connected()) {
        m_conn.logoff();
        return rc;
    }
    if (m_conn.commit() != 0) {
        addLastError(m_conn.lastError());
        rc = -1;
    }
    m_conn.logoff();
    return rc;
}

std::string CTarsk::getLastError()
{
    return m_lastError;
}

// The second argument is ignored.
int CTarsk::executeSQL(const char* sql, int)
{
    return exeSql(sql);
}

int CTarsk::exeSql(const std::string& sql)
{
    CLockGuard lock(__LINE__);
    if (m_conn.execute(sql) != 0) {
        addLastError(m_conn.lastError());
        return -1;
    }
    return 0;
}

bool CTarsk::existDB(const char* name)
{
    // The name is upper-cased to match how the dictionary stores unquoted names. The count is
    // aliased COUNT because that text becomes the key in the row map.
    std::string sql =
        "select count(*) as COUNT from all_users where username = '" + OracleToUpper(name) + "'";
    std::vector<std::map<std::string, std::string> > rows;
    if (getAllResult(sql, rows) != 0 || rows.empty()) {
        std::printf("last err %s exist db error(%s)\n", m_lastError.c_str(), sql.c_str());
        return false;
    }
    // The count arrives as text, so it is compared with "0".
    if (rows[0]["COUNT"] == "0") {
        std::printf("db %s not exist\n", name);
        return false;
    }
    return true;
}

int CTarsk::changeDB(const char* name)
{
    // Unlike the two-argument form, this logs off without committing and then uses the name as
    // both user and password.
    m_conn.logoff();
    return connectDB(name, name);
}

int CTarsk::changeDB(const char* user, const char* password)
{
    closeDB();
    return connectDB(user, password);
}

int CTarsk::fetchRecordSet(const char* sql, std::vector<std::map<std::string, std::string> >& rows)
{
    return getAllResult(sql, rows);
}

int CTarsk::reconnectDB()
{
    // This reconnects with the credentials given to the constructor, not those of a later
    // connectDB or changeDB call.
    m_conn.logoff();
    return connectDB(m_user, m_password);
}

bool CTarsk::existTable(const char* name)
{
    std::string sql = "select count(*) as COUNT from cat where table_name = '" + OracleToUpper(name) + "'";
    std::vector<std::map<std::string, std::string> > rows;
    if (getAllResult(sql, rows) != 0 || rows.empty())
        return false;
    return rows[0]["COUNT"] != "0";
}

int CTarsk::RowsCountBySQL(const char* sql, unsigned int* count)
{
    std::vector<std::map<std::string, std::string> > rows;
    // The query is wrapped as a sub-query, so "select a from t" becomes "select count(*) as COUNT
    // from ( select a from t)".
    if (getAllResult(std::string("select count(*) as COUNT from ( ") + sql + ")", rows) != 0)
        return -1;
    if (rows.empty() || rows[0].count("COUNT") == 0)
        return -1;
    *count = static_cast<unsigned int>(std::strtoul(rows[0]["COUNT"].c_str(), nullptr, 10));
    return 0;
}

bool CTarsk::isDBAlive()
{
    return m_conn.connected();
}

int CTarsk::GetColums(const char* table, std::vector<std::string>& columns)
{
    CLockGuard lock(__LINE__);
    std::vector<std::string> names;
    // The "rownum < 2" condition gets the column names while reading at most one row. Unlike the
    // other methods, this one returns 1 on success and 0 on failure.
    if (m_conn.openQuery(std::string("select * from ") + table + " where rownum < 2 ", names) != 0) {
        addLastError(m_conn.lastError());
        return 0;
    }
    columns.clear();
    for (const std::string& name : names) {
        if (name.empty()) {
            std::printf("name not valid\n");
            continue;
        }
        columns.push_back(name);
    }
    if (m_conn.closeQuery() != 0) {
        addLastError(m_conn.lastError());
        return 0;
    }
    return 1;
}

int CTarsk::getAllResult(const std::string& sql, std::vector<std::map<std::string, std::string> >& rows)
{
    CLockGuard lock(__LINE__);
    std::vector<std::string> columns;
    if (m_conn.openQuery(sql, columns) != 0) {
        addLastError(m_conn.lastError());
        return -1;
    }
    rows.clear();
    std::vector<COraRow> batch;
    // Fetching goes on while a batch comes back full. For 1200 rows the batches are 500, 500 and
    // 200; for exactly 1000 rows a third fetch returns 0 and ends the loop.
    int count = kFetchRows;
    while (count == kFetchRows) {
        batch.clear();
        count = m_conn.fetch(kFetchRows, batch);
        if (count < 0) {
            addLastError(m_conn.lastError());
            return -1;
        }
        for (const COraRow& values : batch) {
            std::map<std::string, std::string> row;
            // Cells are paired with column names by position, up to the shorter of the two lists.
            // A repeated column name keeps only its last value, and SQL NULL cannot be told apart
            // from the text 'NULL'.
            for (size_t i = 0; i < columns.size() && i < values.size(); ++i) {
                row[columns[i]] = values[i] ? *values[i] : "NULL";
            }
            rows.push_back(std::move(row));
        }
    }
    if (m_conn.closeQuery() != 0) {
        addLastError(m_conn.lastError());
        return -1;
    }
    return 0;
}

int CTarsk::getAllTables(std::vector<std::map<std::string, std::string> >& rows)
{
    return getAllResult("select * from cat", rows);
}

int CTarsk::CheckSqlSyntax(const std::string& sql)
{
    CLockGuard lock(__LINE__);
    if (m_conn.checkSyntax(sql) != 0) {
        addLastError(m_conn.lastError());
        return -1;
    }
    return 0;
}

void CTarsk::printRecordSet(const std::vector<std::map<std::string, std::string> >& rows)
{
    if (rows.empty()) {
        std::printf("record set is empty\n");
        return;
    }
    std::vector<std::pair<std::string, size_t> > columns;
    // Columns follow the first row's keys in map order. Each width is the longest of the name and
    // its values plus 4, so a column "ID" with values "7" and "123" gets width 7.
    for (const auto& cell : rows[0]) {
        size_t width = cell.first.size();
        for (const auto& row : rows) {
            auto it = row.find(cell.first);
            if (it != row.end() && it->second.size() > width)
                width = it->second.size();
        }
        columns.emplace_back(cell.first, width + 4);
    }
    std::string border, header;
    for (const auto& column : columns) {
        border += getOneItem("+", static_cast<int>(column.second), '-');
        header += getOneItem("|" + column.first, static_cast<int>(column.second), ' ');
    }
    border += "+";
    header += "|";
    std::string out = "\n" + border + "\n" + header + "\n" + border + "\n";
    for (const auto& row : rows) {
        for (const auto& column : columns) {
            auto it = row.find(column.first);
            out += getOneItem("|" + (it != row.end() ? it->second : std::string()),
                              static_cast<int>(column.second), ' ');
        }
        out += "|\n";
    }
    out += border + "\n" + std::to_string(rows.size()) + " rows in set  \n\n";
    std::fputs(out.c_str(), stdout);
}

std::string CTarsk::getOneItem(const std::string& s, int width, char fill)
{
    // Pads s with fill up to width. A longer s or a negative width returns s unchanged, so ("|ID",
    // 7, ' ') gives "|ID    ".
    if (width < 0 || s.size() >= static_cast<size_t>(width))
        return s;
    return s + std::string(static_cast<size_t>(width) - s.size(), fill);
}

void CTarsk::addLastError(const COraError& e)
{
    // Each error replaces the previous one rather than adding to it.
    m_lastError = e.msg + e.stm_text + e.var_info;
}
