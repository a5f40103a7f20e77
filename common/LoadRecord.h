// CLoadRecord: the data files whose rows a database already holds.
//
// The loader and the builder add a file's record in the same transaction as
// the file's rows. A file still under its load name whose record is there was
// loaded before a crash or before a lost reply: it only needs its final name,
// never a second load. The loader removes a record once its file has the final
// name; the builder keeps it until the conversion of the file's rows commits,
// so that rows left unconverted by a crash are found again after a restart.
// The record table lives in the database that receives the rows, is created on
// demand, and holds only the files caught in these windows.
//
// A record names the file by its path and its identity (inode, size and
// modification time): a new file that arrives later under the same path (the
// device sent it again after its done file was cleared away) is not taken for
// the old one.
#ifndef QELVOR_COMMON_LOADRECORD_H
#define QELVOR_COMMON_LOADRECORD_H

#include <string>
#include <vector>

#include "common/BookTable.h"

class CSqlBase;

class CLoadRecord {
public:
    // Longest path a record holds.
    static const size_t MAX_PATH = 1024;
    enum Found { FIND_FAILED = -1, NOT_LOADED = 0, LOADED = 1 };

    // table: the record table's name; oracle: the statements' dialect; unit:
    // the source unit of the log lines. sql is the caller's connection.
    CLoadRecord(CSqlBase* sql, const char* table, bool oracle, const char* unit);

    // Whether path can be recorded: plain text ("/", ".", "-", "_", ASCII
    // letters and digits) of at most MAX_PATH characters.
    static bool Recordable(const std::string& path);

    // Creates the record table in database db when it is missing; false (logged)
    // when that failed. On Oracle the statement commits an open transaction.
    bool Prepare(const std::string& db);
    // Whether the rows of the file now at path are in db. A record of another
    // file of that path is removed (NOT_LOADED). FIND_FAILED (logged) when db
    // could not be asked or the file cannot be examined.
    Found Find(const std::string& db, const std::string& path);
    // Adds the record of the file now at path to db, inside the caller's open
    // transaction; false (logged) on failure.
    bool Add(const std::string& db, const std::string& path);
    // Removes path's record from db, outside any transaction of the caller
    // (on Oracle the removal is committed); false (logged) on failure, which
    // leaves a harmless record behind.
    bool Remove(const std::string& db, const std::string& path);

    // Removes the records of paths from db inside the caller's open
    // transaction; false (logged) on failure.
    bool Forget(const std::string& db, const std::vector<std::string>& paths);
    // The paths recorded in db; false (logged) when db could not be asked.
    bool Paths(const std::string& db, std::vector<std::string>& paths);
    // The databases that hold a record table; false (logged) on failure.
    bool Databases(std::vector<std::string>& dbs);

private:
    // The identity of the file at path, or empty (logged) when it has none.
    std::string Identity(const std::string& path);

    CSqlBase* m_pSql;
    bool m_oracle;
    const char* m_unit;
    CBookTable m_book;
};

#endif
