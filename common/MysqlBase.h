// The SQL access interface of the daemons and its MySQL implementation.
//
// CSqlBase is what the loader and the mid-table builder program against; the
// program picks CMysqlBase or the Oracle backend (libtarsk) by the dbtype of
// g_DBinfo. Objects are created with new and destroyed through a CSqlBase*.
// An object belongs to one thread at a time and holds no lock.
#ifndef QELVOR_COMMON_MYSQLBASE_H
#define QELVOR_COMMON_MYSQLBASE_H

#include <map>
#include <string>
#include <vector>

#include "common/dbinfo.h"

// One row of a record set: column name -> value text ("NULL" for SQL NULL).
typedef std::map<std::string, std::string> SqlRecord;
// A record set: the rows in the order the server returned them.
typedef std::vector<SqlRecord> SqlRecordSet;

class CSqlBase {
public:
    virtual ~CSqlBase() {}

    // 0 connected (or already connected), -1 failure.
    virtual int connectDB() = 0;
    virtual int closeDB() = 0;
    // The text of the last failure, or an empty string; successes do not clear it.
    virtual std::string getLastError() = 0;
    // 0 success, -1 failure; a non-zero log also writes a failure to the process log.
    virtual int executeSQL(const char* sql, int log) = 0;
    // Whether the database (MySQL) or user (Oracle) exists.
    virtual bool existDB(const char* name) = 0;
    // 0 when the session now works in database (or schema) name.
    virtual int changeDB(const char* name) = 0;
    // 0 when the session now works as user (Oracle); see CMysqlBase for MySQL.
    virtual int changeDB(const char* user, const char* password) = 0;
    // 0 and rows filled; otherwise the failure code of the execution.
    virtual int fetchRecordSet(const char* sql, std::vector<std::map<std::string, std::string> >& rows) = 0;
    // closeDB(), then the result of connectDB().
    virtual int reconnectDB() = 0;
    // Whether the table exists in the current database or schema.
    virtual bool existTable(const char* name) = 0;
    // 0 and *count = number of result rows; otherwise an error code.
    virtual int RowsCountBySQL(const char* sql, unsigned int* count) = 0;
    // Whether the server answers.
    virtual bool isDBAlive() = 0;
    // Column names of a table (Oracle); MySQL: no action, 1.
    virtual int GetColums(const char* table, std::vector<std::string>& columns) = 0;
};

// The MySQL client library's types, declared here so that users of this header
// do not need the client headers.
typedef struct st_mysql MYSQL;
typedef struct st_mysql_res MYSQL_RES;
typedef struct st_mysql_field MYSQL_FIELD;
typedef char** MYSQL_ROW;

// CSqlBase over the MySQL client library. Owns its client handle and its own
// copy of the connection settings; never reconnects on its own (callers check
// isDBAlive() and call reconnectDB()).
class CMysqlBase : public CSqlBase {
public:
    // The two daemons rely on different behaviour in two places:
    //  - changeDB(user, password): the table loader's log-on check passes the
    //    configured user and password and must succeed without server contact
    //    (LOADER: returns 0, does nothing); the mid-table builder passes a device
    //    database and set_password (BUILDER: selects database user, like
    //    changeDB(user)).
    //  - fetchRecordSet(sql, rows): the mid-table builder traces the statement and
    //    every column value to standard output (BUILDER); the loader is silent.
    enum Flavor { LOADER, BUILDER };

    CMysqlBase(MYSQLAUTH* auth, Flavor flavor);
    ~CMysqlBase() override;

    int connectDB() override;
    int closeDB() override;
    std::string getLastError() override;
    int executeSQL(const char* sql, int log) override;
    bool existDB(const char* name) override;
    int changeDB(const char* name) override;
    int changeDB(const char* user, const char* password) override;
    int fetchRecordSet(const char* sql, std::vector<std::map<std::string, std::string> >& rows) override;
    int reconnectDB() override;
    bool existTable(const char* name) override;
    int RowsCountBySQL(const char* sql, unsigned int* count) override;
    bool isDBAlive() override;
    int GetColums(const char* table, std::vector<std::string>& columns) override;
    // Allocates and initialises the client handle when there is none; 0 or -1.
    virtual int init();

    // Executes sql (logging a failure) and opens an unbuffered result: 0 or -1.
    int fetchResult(const char* sql, void** result);
    int freeResult(void* result);
    // -1 when not connected; else the next row (null at the end) and 0.
    int fetchRow(void* result, char*** row);
    // Frees any open result, executes sql and keeps its result open: 0 or -1.
    int fetchRecordSet(const char* sql);
    // -1 when the open result has no further row; else row filled and 0.
    int fetchRecord(std::map<std::string, std::string>& row);
    void clearRecordSet();
    // Copies host, port, user, password, dbname and the reserved fields; 1.
    int setAuth(MYSQLAUTH* auth);

    CMysqlBase(const CMysqlBase&) = delete;
    CMysqlBase& operator=(const CMysqlBase&) = delete;

private:
    MYSQL* m_pMysql;
    MYSQLAUTH* m_pAuth;
    int m_nConnected;
    MYSQL_RES* m_pResult;
    MYSQL_ROW m_row;
    MYSQL_FIELD* m_pFields;
    std::string m_strError;
    Flavor m_flavor;
};

#endif
