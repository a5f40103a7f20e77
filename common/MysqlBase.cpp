/*
 * Implements CSqlBase over the MySQL C client. init creates the client handle lazily, connectDB
 * connects it with the object's own copy of the settings, and each server operation first checks
 * m_nConnected. Queries with rows go through fetchResult and mysql_use_result, so at most one
 * streamed result is open at a time in m_pResult, with m_pFields and m_row tied to it.
 * clearRecordSet frees that result; it runs before each new record-set query and on close.
 * Failures of connecting, executing and streaming store their text in m_strError, which only the
 * next such failure replaces.
 */
#include "common/MysqlBase.h"

#include <errmsg.h>
#include <mysql.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/Format.h"
#include "common/qoe_center_log.h"

namespace {

// Size of the buffer that "use %s" is built in.
const size_t USE_STATEMENT_SIZE = 1024;

// The client library's global set-up is not thread-safe on its first call,
// and the loader opens connections from several threads at once.
void initClientLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Whether the first column of any row of a listing equals name, ignoring case.
// Every row is looked at: the listing is a LIKE match, in which '_' and '%'
// also match other names that may sort before name.
bool listingHolds(MYSQL_RES* listing, const char* name)
{
    bool found = false;
    while (MYSQL_ROW row = mysql_fetch_row(listing)) {
        if (row[0] && strcasecmp(row[0], name) == 0)
            found = true;
    }
    return found;
}

}  // namespace

CMysqlBase::CMysqlBase(MYSQLAUTH* auth, Flavor flavor)
    : m_pMysql(nullptr),
      m_pAuth(new MYSQLAUTH(auth)),
      m_nConnected(0),
      m_pResult(nullptr),
      m_row(nullptr),
      m_pFields(nullptr),
      m_flavor(flavor)
{
}

CMysqlBase::~CMysqlBase()
{
    closeDB();
    delete m_pAuth;
}

int CMysqlBase::init()
{
    if (m_pMysql)
        return 0;
    initClientLibrary();
    m_pMysql = mysql_init(nullptr);
    if (!m_pMysql) {
        m_strError = "mysql_init() error";
        return -1;
    }
    return 0;
}

int CMysqlBase::connectDB()
{
    if (init() != 0)
        return -1;
    if (m_nConnected)
        return 0;
    // An empty dbname connects with no default database selected.
    const char* db = m_pAuth->dbname.empty() ? nullptr : m_pAuth->dbname.c_str();
    if (!mysql_real_connect(m_pMysql, m_pAuth->host.c_str(), m_pAuth->user.c_str(), m_pAuth->password.c_str(),
                            db, m_pAuth->port, nullptr, 0)) {
        m_strError = Format("connect failed, error:%s", mysql_error(m_pMysql));
        // A fresh handle for the next attempt.
        mysql_close(m_pMysql);
        m_pMysql = nullptr;
        return -1;
    }
    m_nConnected = 1;
    return 0;
}

int CMysqlBase::closeDB()
{
    clearRecordSet();
    if (m_pMysql)
        mysql_close(m_pMysql);  // also frees the handle
    m_pMysql = nullptr;
    m_nConnected = 0;
    return 0;
}

std::string CMysqlBase::getLastError()
{
    return m_strError;
}

int CMysqlBase::executeSQL(const char* sql, int log)
{
    // When not connected, the query is not sent at all and the error text says "not connected";
    // strlen means the statement ends at its first zero byte.
    if (m_nConnected && mysql_real_query(m_pMysql, sql, strlen(sql)) == 0)
        return 0;
    m_strError =
        Format("execute %s failed, error:%s", sql, m_nConnected ? mysql_error(m_pMysql) : "not connected");
    if (log)
        g_loger("MysqlBase", __LINE__, 2, "%s", m_strError.c_str());
    return -1;
}

bool CMysqlBase::existDB(const char* name)
{
    if (!m_nConnected)
        return false;
    // mysql_list_dbs treats name as a LIKE pattern, so listingHolds still has to find an exact,
    // case-insensitive match.
    MYSQL_RES* listing = mysql_list_dbs(m_pMysql, name);
    if (!listing)
        return false;
    bool found = listingHolds(listing, name);
    mysql_free_result(listing);
    return found;
}

int CMysqlBase::changeDB(const char* name)
{
    // "use " plus the NUL take 5 bytes, so database names longer than 1019 characters are cut by
    // snprintf.
    char sql[USE_STATEMENT_SIZE];
    snprintf(sql, sizeof sql, "use %s", name);
    int rc = executeSQL(sql, 1);
    // Storing the name makes reconnectDB return to this database; a failed use leaves the settings
    // unchanged.
    if (rc == 0)
        m_pAuth->dbname = name;
    return rc;
}

int CMysqlBase::changeDB(const char* user, const char* /*password*/)
{
    // LOADER succeeds here without contacting the server, even on an object that is not connected.
    if (m_flavor == LOADER)
        return 0;
    return changeDB(user);
}

int CMysqlBase::fetchRecordSet(const char* sql, std::vector<std::map<std::string, std::string> >& rows)
{
    if (m_flavor == BUILDER)
        printf("sql is %s\n", sql);
    int rc = fetchRecordSet(sql);
    if (rc != 0)
        return rc;
    rows.clear();
    // A statement without a result set, such as an insert, leaves rows empty and returns 0.
    if (!m_pResult)
        return 0;  // a statement without a result set
    std::map<std::string, std::string> row;
    while (fetchRecord(row) == 0)
        rows.push_back(row);
    // The rows are streamed: a connection lost part-way must not pass for the
    // end of the result.
    bool broken = mysql_errno(m_pMysql) != 0;
    clearRecordSet();
    if (broken) {
        m_strError = Format("execute %s failed, error:%s", sql, mysql_error(m_pMysql));
        g_loger("MysqlBase", __LINE__, 2, "%s", m_strError.c_str());
        // Rows already read are dropped, so a broken stream never looks like a shorter result.
        rows.clear();
        return -1;
    }
    return 0;
}

int CMysqlBase::reconnectDB()
{
    closeDB();
    return connectDB();
}

bool CMysqlBase::existTable(const char* name)
{
    if (!m_nConnected)
        return false;
    MYSQL_RES* listing = mysql_list_tables(m_pMysql, name);
    if (!listing)
        return false;
    bool found = listingHolds(listing, name);
    mysql_free_result(listing);
    return found;
}

int CMysqlBase::RowsCountBySQL(const char* sql, unsigned int* count)
{
    // Unlike the other methods, this returns the client or server error number, for example 1064
    // for bad syntax, and leaves *count untouched on any failure.
    if (!m_nConnected)
        return CR_SERVER_GONE_ERROR;
    if (mysql_real_query(m_pMysql, sql, strlen(sql)) != 0)
        return (int)mysql_errno(m_pMysql);
    // mysql_store_result holds every row on the client, so the row count taken from it is exact.
    MYSQL_RES* result = mysql_store_result(m_pMysql);
    if (!result) {
        // No result set: either the statement returns none (0 rows) or storing failed.
        if (mysql_field_count(m_pMysql) != 0)
            return (int)mysql_errno(m_pMysql);
        *count = 0;
        return 0;
    }
    *count = (unsigned int)mysql_num_rows(result);
    mysql_free_result(result);
    return 0;
}

bool CMysqlBase::isDBAlive()
{
    return m_pMysql && mysql_ping(m_pMysql) == 0;
}

int CMysqlBase::GetColums(const char* /*table*/, std::vector<std::string>& /*columns*/)
{
    return 1;
}

int CMysqlBase::fetchResult(const char* sql, void** result)
{
    // After the statement runs, mysql_use_result opens a streamed result; its rows must all be
    // read, or the result freed, before the connection runs another statement.
    int rc = executeSQL(sql, 1);
    if (rc != 0)
        return rc;
    *result = mysql_use_result(m_pMysql);
    return 0;
}

int CMysqlBase::freeResult(void* result)
{
    mysql_free_result(static_cast<MYSQL_RES*>(result));
    return 0;
}

int CMysqlBase::fetchRow(void* result, char*** row)
{
    // Only the connected flag is checked; a null row marks either the end or a read error, which
    // the caller tells apart with mysql_errno.
    if (!m_nConnected)
        return -1;
    *row = mysql_fetch_row(static_cast<MYSQL_RES*>(result));
    return 0;
}

int CMysqlBase::fetchRecordSet(const char* sql)
{
    clearRecordSet();
    void* result = nullptr;
    int rc = fetchResult(sql, &result);
    if (rc != 0)
        return rc;
    m_pResult = static_cast<MYSQL_RES*>(result);
    if (m_pResult)
        m_pFields = mysql_fetch_fields(m_pResult);
    return 0;
}

int CMysqlBase::fetchRecord(std::map<std::string, std::string>& row)
{
    if (!m_pResult || fetchRow(m_pResult, &m_row) != 0 || !m_row)
        return -1;
    row.clear();
    unsigned int columns = mysql_num_fields(m_pResult);
    // The lengths are used so that values holding zero bytes come whole instead of ending at the
    // first one.
    unsigned long* lengths = mysql_fetch_lengths(m_pResult);
    for (unsigned int i = 0; i < columns; ++i) {
        std::string value = m_row[i] ? std::string(m_row[i], lengths[i]) : std::string("NULL");
        if (m_flavor == BUILDER)
            printf("field.name 0x%08x(%s) value (%s)\n", i, m_pFields[i].name, value.c_str());
        row.insert(std::make_pair(std::string(m_pFields[i].name), value));  // the first of a name stays
    }
    return 0;
}

void CMysqlBase::clearRecordSet()
{
    if (m_pResult)
        mysql_free_result(m_pResult);
    m_pResult = nullptr;
    m_pFields = nullptr;
    m_row = nullptr;
}

// The copied settings take effect at the next connectDB after closeDB or reconnectDB; an open
// connection is not touched.
int CMysqlBase::setAuth(MYSQLAUTH* auth)
{
    m_pAuth->host = auth->host;
    m_pAuth->port = auth->port;
    m_pAuth->user = auth->user;
    m_pAuth->password = auth->password;
    m_pAuth->dbname = auth->dbname;
    m_pAuth->reserved_text = auth->reserved_text;
    m_pAuth->reserved_int = auth->reserved_int;
    return 1;
}
