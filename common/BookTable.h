// CBookTable: a small bookkeeping table of the loader or the builder. It lives
// in each database that receives rows, beside the rows it keeps track of, so
// that it commits with them; it is created on demand.
#ifndef QELVOR_COMMON_BOOKTABLE_H
#define QELVOR_COMMON_BOOKTABLE_H

#include <string>
#include <vector>

class CSqlBase;

class CBookTable {
public:
    // table: its name; columns: its column definitions in the dialect of the
    // database (oracle); unit: the source unit of the log lines. sql is the
    // caller's connection.
    CBookTable(CSqlBase* sql, bool oracle, const char* unit, const char* table, const char* columns);

    std::string Qualified(const std::string& db) const;
    // Creates the table in database db when it is missing; false (logged) when
    // that failed. On Oracle the statement commits an open transaction.
    bool Prepare(const std::string& db);
    // The databases that hold the table; false (logged) on failure.
    bool Databases(std::vector<std::string>& dbs);
    // The first column of every row of the query sql; false (logged) on failure.
    bool FirstColumn(const std::string& sql, std::vector<std::string>& values);

private:
    CSqlBase* m_pSql;
    bool m_oracle;
    const char* m_unit;
    std::string m_table;
    std::string m_columns;
};

#endif
