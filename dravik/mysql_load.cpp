// The MySQL load: the server reads the data file itself with a bulk load.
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
    // The database server process reads the file.
    if (chmod(path.c_str(), 0755) != 0)
        g_loger("table_loader", __LINE__, 2, "chmod %s failed errno %d", path.c_str(), errno);
    std::string sql =
        Format("load data infile \"%s\" %s into table %s", path.c_str(), mode.c_str(), table.c_str());
    if (m_pDB->executeSQL(sql.c_str(), 1) != 0) {
        g_loger("table_loader", __LINE__, 3, "load %s failed", path.c_str());
        g_loger("table_loader", __LINE__, 2, "load table sql %s", sql.c_str());
        g_loger("table_loader", __LINE__, 2, "load table last error %s", m_pDB->getLastError().c_str());
        // A server that went away says nothing about the file: it stays for
        // the next cycle (the statement is atomic, so nothing of it is kept).
        if (!m_pDB->isDBAlive()) {
            g_loger("table_loader", __LINE__, 2, "database connection lost, %s stays to be loaded again",
                    path.c_str());
            return false;
        }
        MoveFile(path, MarkedName(path, ".err"));
        return false;
    }
    RunCommand(m_policy.AfterLoad(), db, path);
    g_loger("table_loader", __LINE__, 3, "load %s success", path.c_str());
    MoveFile(path, MarkedName(path, ".tmp"));
    return true;
}
