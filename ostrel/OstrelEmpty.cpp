// Emptying converted memory tables. A conversion commits its mid-table rows
// together with a mark in the device database that the memory table's rows
// are converted; the memory table is then truncated (cheap, but a statement
// that commits on its own) and the mark removed. While a mark stands, nothing
// is loaded into that memory table and it is not converted: a builder stopped
// or cut off from its database between the commit and the truncate finds the
// mark again and empties the table first, so converted rows are never counted
// twice.
#include "common/Format.h"
#include "common/frame.h"
#include "common/qoe_center_log.h"
#include "ostrel/Ostrel.h"
#include "tarsk/tarsk.h"

namespace {

const char* const MARK_TABLE = "ostrel_converted";
const char* const MYSQL_MARK_COLUMNS = "memtable varchar(64) character set ascii not null primary key";
const char* const ORACLE_MARK_COLUMNS = "memtable varchar2(64) not null primary key";

}  // namespace

std::string COstrel::MarkKey(const std::string& db, const std::string& table)
{
    // Oracle names its users in capitals, whatever case the device id had.
    std::string key = db + "." + table;
    return GetDBType() == 1 ? OracleToUpper(key) : key;
}

CBookTable COstrel::Marks()
{
    bool oracle = GetDBType() == 1;
    return CBookTable(m_pSql, oracle, "Ostrel", MARK_TABLE,
                      oracle ? ORACLE_MARK_COLUMNS : MYSQL_MARK_COLUMNS);
}

bool COstrel::FindConvertedMarks()
{
    if (m_marksKnown)
        return true;
    CBookTable marks = Marks();
    std::vector<std::string> dbs;
    if (!marks.Databases(dbs))
        return false;
    for (const std::string& db : dbs) {
        std::vector<std::string> tables;
        if (!marks.FirstColumn("select memtable from " + marks.Qualified(db), tables))
            return false;
        for (const std::string& table : tables) {
            g_loger("Ostrel", __LINE__, 0,
                    "memory table %s.%s was converted but not emptied, it is emptied now", db.c_str(),
                    table.c_str());
            m_unemptied.insert(MarkKey(db, table));
        }
    }
    m_marksKnown = true;
    return true;
}

bool COstrel::MarkConverted(const std::string& db, const std::string& table)
{
    std::string sql =
        Format("insert into %s (memtable) values ('%s')", Marks().Qualified(db).c_str(), table.c_str());
    if (m_pSql->executeSQL(sql.c_str(), 1) != 0) {
        g_loger("Ostrel", __LINE__, 2, "sql %s error %s", sql.c_str(), m_pSql->getLastError().c_str());
        return false;
    }
    return true;
}

bool COstrel::EmptyConverted(const std::string& db, const std::string& table)
{
    const std::string key = MarkKey(db, table);
    m_unemptied.insert(key);
    if (!ULIT::isIdentifier(db) || !ULIT::isIdentifier(table)) {
        g_loger("Ostrel", __LINE__, 2, "memory table %s names no table to empty", key.c_str());
        return false;
    }
    std::string sql = Format("truncate table %s.%s", db.c_str(), table.c_str());
    if (m_pSql->executeSQL(sql.c_str(), 1) != 0) {
        std::string error = m_pSql->getLastError();
        g_loger("Ostrel", __LINE__, 2, "sql %s error %s", sql.c_str(), error.c_str());
        // A table that is gone holds no rows either.
        if (error.find("ORA-00942") == std::string::npos && error.find("doesn't exist") == std::string::npos)
            return false;
    }
    sql = Format("delete from %s where memtable = '%s'", Marks().Qualified(db).c_str(), table.c_str());
    if (m_pSql->executeSQL(sql.c_str(), 1) != 0 ||
        (GetDBType() == 1 && m_pSql->executeSQL("commit", 1) != 0)) {
        g_loger("Ostrel", __LINE__, 2, "sql %s error %s", sql.c_str(), m_pSql->getLastError().c_str());
        return false;
    }
    m_unemptied.erase(key);
    return true;
}

bool COstrel::WaitsToBeEmptied(const std::string& db, const std::string& table)
{
    return m_unemptied.count(MarkKey(db, table)) != 0;
}

bool COstrel::ReadyToFill(const std::string& db, const std::string& table)
{
    return !WaitsToBeEmptied(db, table) || EmptyConverted(db, table);
}
