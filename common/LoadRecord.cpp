/*
 * Keeps, per database, a table of the data files whose rows that database already holds, keyed by
 * path and carrying an identity built from stat. CBookTable creates and lists the table, while the
 * methods here write select, insert and delete statements with Format over the shared connection.
 * Callers run Prepare on a database before the other calls. Find removes a stale record under the
 * same path, which the path primary key would otherwise make a later Add fail on.
 */
#include "common/LoadRecord.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/Format.h"
#include "common/frame.h"
#include "common/MysqlBase.h"
#include "common/qoe_center_log.h"

namespace {

// The record table's columns. ASCII keeps the MySQL key within InnoDB's limit
// whatever the database's character set; the paths are plain text.
const char* const MYSQL_COLUMNS =
    "path varchar(1024) character set ascii not null primary key, file_id varchar(64) not null";
const char* const ORACLE_COLUMNS = "path varchar2(1024) not null primary key, file_id varchar2(64) not null";
static_assert(CLoadRecord::MAX_PATH == 1024, "the path columns hold MAX_PATH characters");

}  // namespace

CLoadRecord::CLoadRecord(CSqlBase* sql, const char* table, bool oracle, const char* unit)
    : m_pSql(sql),
      m_oracle(oracle),
      m_unit(unit),
      m_book(sql, oracle, unit, table, oracle ? ORACLE_COLUMNS : MYSQL_COLUMNS)
{
}

bool CLoadRecord::Recordable(const std::string& path)
{
    return path.size() <= MAX_PATH && ULIT::isPlainPath(path);
}

bool CLoadRecord::Prepare(const std::string& db)
{
    return m_book.Prepare(db);
}

std::string CLoadRecord::Identity(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        g_loger(m_unit, __LINE__, 2, "stat %s failed errno %d", path.c_str(), errno);
        return "";
    }
    // The identity is inode:size:seconds.nanoseconds; for example inode 1234, size 500 and mtime
    // 86400 s plus 5 ns give "1234:500:86400.000000005". The %09ld padding keeps 5 ns apart from
    // 0.5 s.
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
    std::string sql =
        Format("select file_id from %s where path = '%s'", m_book.Qualified(db).c_str(), path.c_str());
    SqlRecordSet rows;
    if (m_pSql->fetchRecordSet(sql.c_str(), rows) != 0) {
        g_loger(m_unit, __LINE__, 2, "sql (%s) failed (%s)", sql.c_str(), m_pSql->getLastError().c_str());
        return FIND_FAILED;
    }
    if (rows.empty())
        return NOT_LOADED;
    // The single selected column is file_id; an empty row or a different identity means the record
    // belongs to an earlier file under this path.
    if (!rows[0].empty() && rows[0].begin()->second == id)
        return LOADED;
    // Another file had this path (its record outlived its rename): this one is new.
    g_loger(m_unit, __LINE__, 0, "record of an earlier file %s removed", path.c_str());
    // A failed removal reports FIND_FAILED rather than NOT_LOADED, since an Add would then hit the
    // record left behind.
    return Remove(db, path) ? NOT_LOADED : FIND_FAILED;
}

bool CLoadRecord::Add(const std::string& db, const std::string& path)
{
    // The identity is taken when Add runs, so the file must still be at path; a stat failure adds
    // nothing and returns false.
    std::string id = Identity(path);
    if (id.empty())
        return false;
    std::string sql = Format("insert into %s (path, file_id) values ('%s', '%s')",
                             m_book.Qualified(db).c_str(), path.c_str(), id.c_str());
    if (m_pSql->executeSQL(sql.c_str(), 1) != 0) {
        g_loger(m_unit, __LINE__, 2, "load record of %s not added: %s", path.c_str(),
                m_pSql->getLastError().c_str());
        return false;
    }
    return true;
}

bool CLoadRecord::Remove(const std::string& db, const std::string& path)
{
    std::string sql = Format("delete from %s where path = '%s'", m_book.Qualified(db).c_str(), path.c_str());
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
    // Stops at the first failed delete, leaving the earlier deletes in the caller's transaction
    // uncommitted; an empty list returns true without running any statement.
    for (const std::string& path : paths) {
        std::string sql =
            Format("delete from %s where path = '%s'", m_book.Qualified(db).c_str(), path.c_str());
        if (m_pSql->executeSQL(sql.c_str(), 1) != 0) {
            g_loger(m_unit, __LINE__, 2, "load record of %s not removed: %s", path.c_str(),
                    m_pSql->getLastError().c_str());
            return false;
        }
    }
    return true;
}

bool CLoadRecord::Paths(const std::string& db, std::vector<std::string>& paths)
{
    return m_book.FirstColumn("select path from " + m_book.Qualified(db), paths);
}

bool CLoadRecord::Databases(std::vector<std::string>& dbs)
{
    return m_book.Databases(dbs);
}
