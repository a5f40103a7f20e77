// libtarsk: the Oracle implementation of the SQL access interface.
//
// A database of the interface is an Oracle user (schema): existDB looks in the
// list of users, changeDB logs on as that user, existTable looks in the current
// user's catalogue. Auto-commit is always off. One process-wide lock (initMutex)
// serialises the Oracle work of every CTarsk object in every thread; each thread
// still uses an object of its own, because an object's connection and error
// text are not protected.
#ifndef QELVOR_TARSK_TARSK_H
#define QELVOR_TARSK_TARSK_H

#include <map>
#include <string>
#include <vector>

#include "common/MysqlBase.h"
#include "tarsk/oraclient.h"

// A copy of s with every byte passed through toupper.
std::string OracleToUpper(const std::string& s);

// The process-wide lock around all Oracle work. The library's one instance,
// initMutex, creates the mutex when the library is loaded and destroys it when
// it is unloaded. The line arguments name the caller's source line; unused.
class CInitMutex {
public:
    CInitMutex();
    ~CInitMutex();
    CInitMutex(const CInitMutex&) = delete;
    CInitMutex& operator=(const CInitMutex&) = delete;
    void lock(int line);
    void unlock(int line);
};

extern CInitMutex initMutex;

class CTarsk : public CSqlBase {
public:
    // Stores the log-on; initialises the client environment under initMutex.
    // It does not log on.
    CTarsk(const std::string& user, const std::string& password);
    // Logs off without commit.
    ~CTarsk() override;
    CTarsk(const CTarsk&) = delete;
    CTarsk& operator=(const CTarsk&) = delete;

    int connectDB() override;
    int closeDB() override;
    std::string getLastError() override;
    int executeSQL(const char* sql, int log) override;
    bool existDB(const char* name) override;
    // Logs on as the user name whose password is also name.
    int changeDB(const char* name) override;
    // Commits and logs off, then logs on as user.
    int changeDB(const char* user, const char* password) override;
    int fetchRecordSet(const char* sql, std::vector<std::map<std::string, std::string> >& rows) override;
    int reconnectDB() override;
    bool existTable(const char* name) override;
    int RowsCountBySQL(const char* sql, unsigned int* count) override;
    bool isDBAlive() override;
    int GetColums(const char* table, std::vector<std::string>& columns) override;
    // Logs on as user/password (the stored log-on is not changed); 0 or -1.
    virtual int connectDB(const std::string& user, const std::string& password);

    // Runs a query and reads all its rows, 500 per round trip; 0 or -1. Values come
    // whole, an SQL NULL as "NULL"; rows read before a failure stay in rows.
    int getAllResult(const std::string& sql, std::vector<std::map<std::string, std::string> >& rows);
    int getAllTables(std::vector<std::map<std::string, std::string> >& rows);
    // Parses sql on the server without running it; 0 or -1.
    int CheckSqlSyntax(const std::string& sql);
    // Runs one statement; nothing is committed; 0 or -1.
    int exeSql(const std::string& sql);
    // Prints rows as a text table to standard output.
    void printRecordSet(const std::vector<std::map<std::string, std::string> >& rows);
    // s padded on the right with fill up to width characters.
    std::string getOneItem(const std::string& s, int width, char fill);
    // The last error becomes the message, the statement and the variable information.
    void addLastError(const COraError& e);

private:
    COraSession m_conn;
    std::string m_user;
    std::string m_password;
    std::string m_lastError;
};

#endif
