// CLoadTable: the loader thread of one policy.
//
// Every cycle it checks its database log-on, lists the complete data files
// below the policy's load directory, derives each file's database and table
// from its name, creates both on demand from the schema XML, loads the file
// (MySQL bulk load, or Oracle through SQL*Loader or an external table and a
// MERGE) and renames it ".tmp" when loaded or ".err" when its load failed. A
// file that cannot be handled now stays ".dat" and is tried again next cycle.
//
// The members are split by concern over table_loader.cpp (cycle), file_select.cpp
// (directory scan and file names), schema.cpp (databases and tables),
// mysql_load.cpp and oracle_load.cpp.
#ifndef QELVOR_DRAVIK_TABLE_LOADER_H
#define QELVOR_DRAVIK_TABLE_LOADER_H

#include <sys/time.h>

#include <list>
#include <string>
#include <utility>

#include "common/LoadRecord.h"
#include "dravik/thread_base.h"
#include "dravik/thread_manager.h"

class CSqlBase;
struct dirent;

class CLoadTable : public CThreadBase {
public:
    enum DbType { DB_NONE = 0, DB_MYSQL = 1, DB_ORACLE = 2 };
    // Failed log-ons in a row after which the whole process stops.
    static const int MAX_LOGON_FAILURES = 10;
    // Capacities of the file-name fields; longer fields make the file be skipped.
    static const size_t MAX_DEVID = 15;
    static const size_t MAX_TABLENAME = 63;
    static const size_t MAX_DATE = 15;

    explicit CLoadTable(CTablePolicy& policy);
    ~CLoadTable() override;

    bool Init() override;
    bool Finit() override;
    bool Main() override;

    int GetDBType() const { return m_nDBType; }

    // Cycle (table_loader.cpp).
    void PolicySleep(timeval* start, timeval* end);
    bool LoadTable();
    // The database and table of a data file: false (logged) when the name
    // gives none, a field is longer than its capacity, or a name or the path is
    // not plain text; only then may they reach SQL or a command line.
    bool FileNames(const std::string& path, std::string& db, std::string& table);
    bool LoadOneTable(std::string& table, std::string& db, std::string& path);

    // Files (file_select.cpp).
    bool GetLoadPath();
    bool IsLoadFile(const std::string& name);
    std::string GetItemFromPath(const std::string& path, const std::string& item);
    static int dat_filter(const struct dirent* entry);
    const std::list<std::string>& PendingFiles() const { return m_files; }

    // Databases and tables (schema.cpp).
    bool CreateUseDB(std::string& db);
    bool CreateMysqlUseDB(std::string& db);
    bool CreateOracleUseDB(std::string& db);
    bool CreateTable(std::string& table);
    // The table of the files whose rows a database holds (MySQL), created on demand.
    bool CreateRecordTable(std::string& db);
    bool CreateMysqlTable(std::string& table);
    bool CreateOracleTable(std::string& table);
    bool TableExist(std::string& table);
    bool TableOracleExist(std::string& table);
    std::string GetColumn(std::string& table);
    std::string GetXMLFields(const std::string& file, const std::string& path,
                             const std::pair<std::string, std::string>& prop);

    // Loads (mysql_load.cpp, oracle_load.cpp).
    bool MysqlLoadOneTable(std::string& table, std::string& db, std::string& path);
    bool OracleLoadOneTable(std::string& table, std::string& db, std::string& path);
    bool OracleExternalLoadOneTable(std::string& table, std::string& db, std::string& path);
    bool OracleMerge(std::string& table, std::string& path, int clearFirst);

    CLoadTable(const CLoadTable&) = delete;
    CLoadTable& operator=(const CLoadTable&) = delete;

private:
    // One log-on attempt: 0 when the session is usable.
    int LogOn();
    // Retries LogOn once a second; after MAX_LOGON_FAILURES stops the process.
    bool LoginCheck();
    // The database of a file: the policy's "table_db", else "WLAN_" + device id.
    std::string DatabaseOf(const std::string& path);
    // The table of a file, with its date suffix for date tables; empty (logged)
    // when the name gives none.
    std::string TableOf(const std::string& path);
    // The name under which templates and CREATE statements are kept: the table
    // without its date suffix for date tables, else the table itself.
    std::string BaseTableName(const std::string& table) const;
    // The record of loaded files in the current database (common/LoadRecord.h).
    CLoadRecord Record();
    // The end of a MySQL load whose rows are committed: the after-load command,
    // the done name, and the record removed once the file has that name;
    // loadedNow: the rows were committed by this call.
    bool FinishMysqlLoad(std::string& db, std::string& path, bool loadedNow);
    // Runs "command db path" through the shell when command is not empty.
    void RunCommand(const std::string& command, const std::string& db, const std::string& path);
    // Builds the CREATE statement of `table` from a schema file: false (logged)
    // when there is none; addIndex tells a "|"-separated list of statements.
    bool TableStatement(const char* file, const std::string& table, bool oracle, std::string& sql,
                        bool& addIndex);
    bool CreateTableFrom(const char* file, std::string& table, bool oracle);

    CTablePolicy m_policy;
    CSqlBase* m_pDB;
    int m_nDBType;
    std::list<std::string> m_files;
};

// Waits `micros` microseconds in 10 ms steps while the process runs; returns
// false when a stop request ended the wait early.
bool SleepWhileRunning(unsigned long long micros);

// The done or failure name of a data file: the path up to the last "." of the
// file's name plus suffix (".tmp", ".err"); a name without a "." loses its last
// 4 characters instead (at most the whole name).
std::string MarkedName(const std::string& path, const char* suffix);
// Renames from to to, replacing a file of that name; false (logged) on failure.
bool MoveFile(const std::string& from, const std::string& to);

#endif
