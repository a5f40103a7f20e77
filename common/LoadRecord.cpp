#include "common/LoadRecord.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/Format.h"
#include "common/frame.h"
#include "common/MysqlBase.h"
#include "common/qoe_center_log.h"

CLoadRecord::CLoadRecord(CSqlBase* sql, const char* table, bool oracle, const char* unit)
    : m_pSql(sql), m_table(table), m_oracle(oracle), m_unit(unit)
{
}

bool CLoadRecord::Recordable(const std::string& path)
{
    return path.size() <= MAX_PATH && ULIT::isPlainPath(path);
}

std::string CLoadRecord::Qualified(const std::string& db) const
{
    return db + "." + m_table;
}

bool CLoadRecord::Prepare(const std::string& db)
{
    std::string sql;
    if (m_oracle) {
        SqlRecordSet rows;
        sql = Format(
            "select object_name from all_objects where owner = upper('%s') and object_type = 'TABLE' and "
            "object_name = upper('%s')",
            db.c_str(), m_table.c_str());
        if (m_pSql->fetchRecordSet(sql.c_str(), rows) != 0) {
            g_loger(m_unit, __LINE__, 2, "sql (%s) failed (%s)", sql.c_str(), m_pSql->getLastError().c_str());
            return false;
        }
        if (!rows.empty())
            return true;
        sql =
            Format("create table %s (path varchar2(%u) not null primary key, file_id varchar2(64) not null)",
                   Qualified(db).c_str(), unsigned(MAX_PATH));
    } else {
        // ASCII keeps the key within InnoDB's limit whatever the database's
        // character set; the paths are plain text.
        sql = Format(
            "create table if not exists %s (path varchar(%u) character set ascii not null primary key, "
            "file_id varchar(64) not null) engine=InnoDB",
            Qualified(db).c_str(), unsigned(MAX_PATH));
    }
    if (m_pSql->executeSQL(sql.c_str(), 1) != 0) {
        g_loger(m_unit, __LINE__, 2, "create load record table %s failed: %s", Qualified(db).c_str(),
                m_pSql->getLastError().c_str());
        return false;
    }
    return true;
}

std::string CLoadRecord::Identity(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        g_loger(m_unit, __LINE__, 2, "stat %s failed errno %d", path.c_str(), errno);
        return "";
    }
    return Format("%llu:%lld:%lld.%09ld", static_cast<unsigned long long>(st.st_ino),
                  static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec));
}

CLoadRecord::Found CLoadRecord::Find(const std::string& db, const std::string& path)
{
    if (!Recordable(path)) {
        g_loger(m_unit, __LINE__, 2, "path of %zu characters cannot be recorded", path.size());
        return FIND_FAILED;
    }
    std::string id = Identity(path);
    if (id.empty())
        return FIND_FAILED;
    std::string sql = Format("select file_id from %s where path = '%s'", Qualified(db).c_str(), path.c_str());
    SqlRecordSet rows;
    if (m_pSql->fetchRecordSet(sql.c_str(), rows) != 0) {
        g_loger(m_unit, __LINE__, 2, "sql (%s) failed (%s)", sql.c_str(), m_pSql->getLastError().c_str());
        return FIND_FAILED;
    }
    if (rows.empty())
        return NOT_LOADED;
    if (!rows[0].empty() && rows[0].begin()->second == id)
        return LOADED;
    // Another file had this path (its record outlived its rename): this one is new.
    g_loger(m_unit, __LINE__, 0, "record of an earlier file %s removed", path.c_str());
    return Remove(db, path) ? NOT_LOADED : FIND_FAILED;
}

bool CLoadRecord::Add(const std::string& db, const std::string& path)
{
    std::string id = Identity(path);
    if (id.empty())
        return false;
    std::string sql = Format("insert into %s (path, file_id) values ('%s', '%s')", Qualified(db).c_str(),
                             path.c_str(), id.c_str());
    if (m_pSql->executeSQL(sql.c_str(), 1) != 0) {
        g_loger(m_unit, __LINE__, 2, "load record of %s not added: %s", path.c_str(),
                m_pSql->getLastError().c_str());
        return false;
    }
    return true;
}

bool CLoadRecord::Remove(const std::string& db, const std::string& path)
{
    std::string sql = Format("delete from %s where path = '%s'", Qualified(db).c_str(), path.c_str());
    // Oracle opens a transaction with the delete: it is committed at once, so
    // that the next statement may begin a transaction of its own.
    if (m_pSql->executeSQL(sql.c_str(), 1) != 0 || (m_oracle && m_pSql->executeSQL("commit", 1) != 0)) {
        g_loger(m_unit, __LINE__, 2, "load record of %s not removed: %s", path.c_str(),
                m_pSql->getLastError().c_str());
        return false;
    }
    return true;
}

bool CLoadRecord::Forget(const std::string& db, const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        std::string sql = Format("delete from %s where path = '%s'", Qualified(db).c_str(), path.c_str());
        if (m_pSql->executeSQL(sql.c_str(), 1) != 0) {
            g_loger(m_unit, __LINE__, 2, "load record of %s not removed: %s", path.c_str(),
                    m_pSql->getLastError().c_str());
            return false;
        }
    }
    return true;
}

namespace {

// The first column of every row of sql; false (logged) when it failed.
bool FirstColumn(CSqlBase* db, const char* unit, const std::string& sql, std::vector<std::string>& values)
{
    SqlRecordSet rows;
    if (db->fetchRecordSet(sql.c_str(), rows) != 0) {
        g_loger(unit, __LINE__, 2, "sql (%s) failed (%s)", sql.c_str(), db->getLastError().c_str());
        return false;
    }
    values.clear();
    for (SqlRecord& row : rows) {
        if (!row.empty())
            values.push_back(row.begin()->second);
    }
    return true;
}

}  // namespace

bool CLoadRecord::Paths(const std::string& db, std::vector<std::string>& paths)
{
    return FirstColumn(m_pSql, m_unit, "select path from " + Qualified(db), paths);
}

bool CLoadRecord::Databases(std::vector<std::string>& dbs)
{
    std::string sql =
        m_oracle
            ? Format(
                  "select owner from all_objects where object_type = 'TABLE' and object_name = upper('%s')",
                  m_table.c_str())
            : Format("select table_schema from information_schema.tables where table_name = '%s'",
                     m_table.c_str());
    return FirstColumn(m_pSql, m_unit, sql, dbs);
}
