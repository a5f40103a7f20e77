/*
 * Creates and lists a named bookkeeping table over a caller's CSqlBase connection, building MySQL
 * or Oracle SQL with Format. Prepare makes the table in a given database, and Databases finds
 * which databases hold it. Both rely on FirstColumn to turn a query's rows into a list of strings.
 * Failures are written to the log under the unit given at construction.
 */
#include "common/BookTable.h"

#include "common/Format.h"
#include "common/MysqlBase.h"
#include "common/qoe_center_log.h"

CBookTable::CBookTable(CSqlBase* sql, bool oracle, const char* unit, const char* table, const char* columns)
    : m_pSql(sql), m_oracle(oracle), m_unit(unit), m_table(table), m_columns(columns)
{
}

std::string CBookTable::Qualified(const std::string& db) const
{
    return db + "." + m_table;
}

bool CBookTable::Prepare(const std::string& db)
{
    std::string sql;
    // Oracle has no create table if not exists, so the catalogue is asked first; upper() matches
    // the upper-case form in which Oracle stores unquoted names.
    if (m_oracle) {
        std::vector<std::string> found;
        if (!FirstColumn(Format("select object_name from all_objects where owner = upper('%s') and "
                                "object_type = 'TABLE' and object_name = upper('%s')",
                                db.c_str(), m_table.c_str()),
                         found))
            return false;
        if (!found.empty())
            return true;
        sql = Format("create table %s (%s)", Qualified(db).c_str(), m_columns.c_str());
    } else {
        sql = Format("create table if not exists %s (%s) engine=InnoDB", Qualified(db).c_str(),
                     m_columns.c_str());
    }
    if (m_pSql->executeSQL(sql.c_str(), 1) != 0) {
        g_loger(m_unit, __LINE__, 2, "create table %s failed: %s", Qualified(db).c_str(),
                m_pSql->getLastError().c_str());
        return false;
    }
    return true;
}

bool CBookTable::Databases(std::vector<std::string>& dbs)
{
    return FirstColumn(
        m_oracle
            ? Format(
                  "select owner from all_objects where object_type = 'TABLE' and object_name = upper('%s')",
                  m_table.c_str())
            : Format("select table_schema from information_schema.tables where table_name = '%s'",
                     m_table.c_str()),
        dbs);
}

bool CBookTable::FirstColumn(const std::string& sql, std::vector<std::string>& values)
{
    SqlRecordSet rows;
    if (m_pSql->fetchRecordSet(sql.c_str(), rows) != 0) {
        g_loger(m_unit, __LINE__, 2, "sql (%s) failed (%s)", sql.c_str(), m_pSql->getLastError().c_str());
        return false;
    }
    values.clear();
    // SqlRecord is a map keyed by column name, so begin() is the entry with the smallest name,
    // which for the one-column queries here is the only column. values is cleared only on success;
    // a failed query leaves it as the caller passed it.
    for (SqlRecord& row : rows) {
        if (!row.empty())
            values.push_back(row.begin()->second);
    }
    return true;
}
