// The MySQL load: the server reads the data file itself with a bulk load.
//
// The rows and the file's load record (common/LoadRecord.h) are committed in
// one transaction (the tables are InnoDB); the after-load command and the
// rename to the done name follow. A file found still under its load name with
// its record in place (the loader was killed, or the reply to the commit was
// lost, after the server committed) is not loaded again: it is only given its
// done name.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/Format.h"
#include "common/MysqlBase.h"
#include "common/qoe_center_log.h"
#include "dravik/table_loader.h"

bool CLoadTable::MysqlLoadOneTable(std::string& table, std::string& db, std::string& path)
{
    // The word stands as it is in the statement: only what the statement allows.
    std::string mode = m_policy.GetReplaceType();
    if (!mode.empty() && strcasecmp(mode.c_str(), "REPLACE") != 0 &&
        strcasecmp(mode.c_str(), "IGNORE") != 0) {
        g_loger("table_loader", __LINE__, 2,
                "replace_type <%s> is neither REPLACE, IGNORE nor empty; %s stays to be loaded", mode.c_str(),
                path.c_str());
        return false;
    }
    CLoadRecord record = Record();
    CLoadRecord::Found found = record.Find(db, path);
    if (found == CLoadRecord::FIND_FAILED) {
        g_loger("table_loader", __LINE__, 2, "%s stays to be loaded: its load record cannot be read",
                path.c_str());
        return false;
    }
    if (found == CLoadRecord::LOADED) {
        g_loger("table_loader", __LINE__, 0, "%s was loaded before its rename, it is only renamed now",
                path.c_str());
        return FinishMysqlLoad(db, path, false);
    }
    // The database server process reads the file.
    if (chmod(path.c_str(), 0755) != 0)
        g_loger("table_loader", __LINE__, 2, "chmod %s failed errno %d", path.c_str(), errno);
    if (m_pDB->executeSQL("start transaction", 1) != 0) {
        g_loger("table_loader", __LINE__, 2, "%s stays to be loaded: no transaction", path.c_str());
        return false;
    }
    std::string sql =
        Format("load data infile \"%s\" %s into table %s", path.c_str(), mode.c_str(), table.c_str());
    if (m_pDB->executeSQL(sql.c_str(), 1) != 0) {
        g_loger("table_loader", __LINE__, 3, "load %s failed", path.c_str());
        g_loger("table_loader", __LINE__, 2, "load table sql %s", sql.c_str());
        g_loger("table_loader", __LINE__, 2, "load table last error %s", m_pDB->getLastError().c_str());
        // A server that went away says nothing about the file: it stays for
        // the next cycle (its transaction was not committed).
        if (!m_pDB->isDBAlive()) {
            g_loger("table_loader", __LINE__, 2, "database connection lost, %s stays to be loaded again",
                    path.c_str());
            return false;
        }
        m_pDB->executeSQL("rollback", 1);
        MoveFile(path, MarkedName(path, ".err"));
        return false;
    }
    // When the reply to the commit is lost, the record tells the next cycle
    // whether the server committed.
    if (!record.Add(db, path) || m_pDB->executeSQL("commit", 1) != 0) {
        if (m_pDB->isDBAlive())
            m_pDB->executeSQL("rollback", 1);
        g_loger("table_loader", __LINE__, 2, "%s stays: its load was not committed", path.c_str());
        return false;
    }
    return FinishMysqlLoad(db, path, true);
}

bool CLoadTable::FinishMysqlLoad(std::string& db, std::string& path, bool loadedNow)
{
    // The command also runs for a file found loaded: it may have been cut off,
    // or never started when the commit's reply was lost. Commands must
    // therefore bear a second run for the same file.
    RunCommand(m_policy.AfterLoad(), db, path);
    if (loadedNow)
        g_loger("table_loader", __LINE__, 3, "load %s success", path.c_str());
    if (MoveFile(path, MarkedName(path, ".tmp")))
        Record().Remove(db, path);
    return true;
}
