// The Oracle loads: SQL*Loader over a control file written from a template,
// or an external table over the data file and a MERGE into the target table.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/Format.h"
#include "common/MysqlBase.h"
#include "common/paths.h"
#include "common/qoe_center_log.h"
#include "common/xmlfields.h"
#include "dravik/table_loader.h"
#include "dravik/template.h"
#include "mervo/xmlstream.h"

namespace {

// Exit statuses of the shell when it could not run the program at all.
const int kShellCannotExecute = 126;
// 126 and 127 are the statuses a POSIX shell exits with when the command cannot be executed or is
// not found. system() reports these from its shell when sqlldr itself never ran.
const int kShellNotFound = 127;

// The text of the element at path whose attribute "table" is name; empty (logged)
// when there is none: a template of another table is never used in its place.
std::string TableTemplate(const std::string& path, const std::string& name)
{
    // XmlFieldMiss::Empty makes a miss return an empty string rather than another table's node.
    // The FirstNode mode in CLoadTable::GetXMLFields works the other way.
    return GetXMLFields("table_loader", QELVOR_SQLLDR_CTL_XML, path, {"table", name}, XmlFieldMiss::Empty);
}

// "w+" truncates an existing control file, so each load rewrites it whole.
bool WriteFile(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "w+");
    if (file == nullptr)
        return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose runs before the && is tested, so the file is closed even after a short write. Its
    // result counts because buffered data is written at close, and a write error may show only
    // there.
    return fclose(file) == 0 && written;
}

// The file's date field "YYYYMMDD..." as YYYY-MM-DD.
std::string DashedDate(const std::string& date)
{
    // For example, "20130128" gives "2013-01-28". The date needs at least eight characters, as the
    // date field of an accepted file name has.
    return date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
}

}  // namespace

bool CLoadTable::OracleLoadOneTable(std::string& table, std::string& db, std::string& path)
{
    // A path with no "." is refused before any file is read or any message is logged.
    if (path.find('.') == std::string::npos)
        return false;
    CXmlStream xml;
    if (!xml.parseFile(QELVOR_SQLLDR_CTL_XML)) {
        g_loger("table_loader", __LINE__, 2, "parse xml file %s failed", QELVOR_SQLLDR_CTL_XML);
        return false;
    }
    // The loop walks the siblings of the first sqlldr_ctl node. Text and other non-element nodes
    // are skipped, and the first element whose "table" attribute equals the load type wins.
    CXmlNode first = xml.getNode("/root/sqlldr_ctl");
    if (!first) {
        g_loger("table_loader", __LINE__, -1, "getNode:%s failed", "/root/sqlldr_ctl");
        return false;
    }
    // An empty replace type selects the template tagged "all".
    std::string loadType = m_policy.GetReplaceType().empty() ? "all" : m_policy.GetReplaceType();
    std::string tmpl;
    for (CXmlNode node = first; node; node = node.next()) {
        std::string prop;
        if (!node.isElement())
            continue;
        node.getProp("table", prop);
        g_loger("table_loader", __LINE__, -1, "prop is <%s> loadtype is <%s>", prop.c_str(),
                loadType.c_str());
        if (prop == loadType) {
            tmpl = node.getContent();
            break;
        }
    }
    g_loger("table_loader", __LINE__, -1, "load command is %s", tmpl.c_str());
    // A missing template leaves the file under its load name, not its failure name, so it is tried
    // again in a later cycle.
    if (tmpl.empty()) {
        g_loger("table_loader", __LINE__, 2,
                "no control-file template for load type %s, %s stays to be loaded", loadType.c_str(),
                path.c_str());
        return false;
    }
    // GetColumn gives "(a, b)" for columns a and b, or "" when the table has no readable columns;
    // that case is logged there.
    std::string columns = GetColumn(table);
    if (columns.empty())
        return false;
    std::string control;
    // The first "%s" takes the data path, the second the table and the third the column list. A
    // template with a fourth "%s" fails.
    if (!FillTemplate(tmpl, {path, table, columns}, control)) {
        g_loger("table_loader", __LINE__, 2, "control-file template of load type %s is not a template of %%s",
                loadType.c_str());
        return false;
    }
    // One control file per database and table, rewritten at every load of that table.
    std::string controlPath = QELVOR_SQLLDR_CTL_PREFIX + db + "_" + table;
    if (!WriteFile(controlPath, control)) {
        g_loger("table_loader", __LINE__, 2, "open file %s failed", controlPath.c_str());
        return false;
    }
    const char* const kSqlldr = "$ORACLE_HOME/bin/sqlldr %s/%s control=%s errors=-1 bad=/dev/null";
    const std::string& pw = g_DBinfo.getDBPolicy()->set_password;
    // The password goes unquoted onto the command line, which is why CreateOracleUseDB accepts
    // only a plain name for it.
    std::string command = Format(kSqlldr, db.c_str(), pw.c_str(), controlPath.c_str());
    g_loger("table_loader", __LINE__, -1, "load ctl:%s", control.c_str());
    // The console goes to the journal under systemd: the password stays out.
    g_loger("table_loader", __LINE__, -1, "load :%s",
            Format(kSqlldr, db.c_str(), "***", controlPath.c_str()).c_str());
    if (!m_policy.BeforeLoad().empty())
        g_loger("table_loader", __LINE__, -1, "befor cmd is %s", m_policy.BeforeLoad().c_str());
    RunCommand(m_policy.BeforeLoad(), db, path);

    int status = system(command.c_str());
    // code is -1 when system() failed or the shell did not exit normally, and otherwise the exit
    // status. A normal exit with 2, for example, gives code 2.
    int code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // In these cases sqlldr never ran, so nothing is known about the data and the file stays for
    // the next cycle.
    if (code == -1 || code == kShellCannotExecute || code == kShellNotFound) {
        g_loger("table_loader", __LINE__, 2, "sqlldr could not be run (status %d), %s stays to be loaded",
                code, path.c_str());
        return false;
    }
    // sqlldr ran and reported a failure, so the file takes its failure name and is not tried
    // again.
    if (code != 0) {
        g_loger("table_loader", __LINE__, 2, "load (%s.%s)(%s) failed: sqlldr ended with status %d",
                db.c_str(), table.c_str(), path.c_str(), code);
        MoveFile(path, MarkedName(path, ".err"));
        return false;
    }
    // sqlldr commits in its own process, so no record of the file can share
    // its transaction: a loader killed between here and the rename loads the
    // file a second time after its restart.
    RunCommand(m_policy.AfterLoad(), db, path);
    g_loger("table_loader", __LINE__, 3, "load success ret:%d++++++++++++++++++++++", code);
    g_loger("table_loader", __LINE__, 3, "load (%s.%s)(%s) success", db.c_str(), table.c_str(), path.c_str());
    MoveFile(path, MarkedName(path, ".tmp"));
    return true;
}

bool CLoadTable::OracleExternalLoadOneTable(std::string& table, std::string& db, std::string& path)
{
    if (!TableExist(table)) {
        g_loger("table_loader", __LINE__, 2, "table %s not exist, cannot get columns", table.c_str());
        return false;
    }
    if (!m_policy.BeforeLoad().empty())
        g_loger("table_loader", __LINE__, -1, "befor cmd is %s", m_policy.BeforeLoad().c_str());
    RunCommand(m_policy.BeforeLoad(), db, path);

    std::string dirSql = GetXMLFields(QELVOR_SQLLDR_CTL_XML, "/root/external_load/create_dir", {"", ""});
    if (dirSql.empty()) {
        g_loger("table_loader", __LINE__, 2, "get sql is null");
        return false;
    }
    g_loger("table_loader", __LINE__, -1, "create dir sql is %s ", dirSql.c_str());
    if (m_pDB->executeSQL(dirSql.c_str(), 1) != 0) {
        g_loger("table_loader", __LINE__, 2, "create dir error %s", m_pDB->getLastError().c_str());
        return false;
    }

    std::string external = table + "_external";
    // The name is fixed for each device and table, e.g. "0012AB34-kpi-00000000-000000.dat". Each
    // load moves its data file under this name, so the external table only has to be created once.
    std::string externalFile =
        Format("%s-%s-00000000-000000.dat", GetItemFromPath(path, "devid").c_str(), table.c_str());
    if (!m_pDB->existTable(external.c_str())) {
        std::string tmpl = TableTemplate("/root/external_load/create_table", BaseTableName(table));
        std::string sql;
        if (tmpl.empty()) {
            g_loger("table_loader", __LINE__, 2, "get sql is null");
            return false;
        }
        // The first "%s" takes the external table's name and the second the file name it reads.
        if (!FillTemplate(tmpl, {external, externalFile}, sql)) {
            g_loger("table_loader", __LINE__, 2, "external table template of %s is not a template of %%s",
                    table.c_str());
            return false;
        }
        g_loger("table_loader", __LINE__, -1, "external sql is %s", sql.c_str());
        if (m_pDB->executeSQL(sql.c_str(), 1) != 0) {
            g_loger("table_loader", __LINE__, 2, "create external table error %s",
                    m_pDB->getLastError().c_str());
            return false;
        }
    }

    // The database server reads the file through the external table.
    std::string externalPath = QELVOR_ORACLE_EXTERNAL_DIR + externalFile;
    // A failed chmod is only logged; the load still goes on, and the database's own read decides.
    if (chmod(path.c_str(), 0755) != 0)
        g_loger("table_loader", __LINE__, 2, "chmod %s failed errno %d", path.c_str(), errno);
    // If the move fails, the file is still in its device directory and is tried again in a later
    // cycle.
    if (!MoveFile(path, externalPath))
        return false;
    // Both names are built from the original path, so a done or failed file goes back to its
    // device directory.
    std::string doneName = MarkedName(path, ".tmp");
    std::string failName = MarkedName(path, ".err");
    // From here on the file never stays under the shared external name. It
    // has left the device directory, so a loader killed after the commit
    // never loads it again (it stays under the external name instead).
    for (const char* sql : {"commit", "set transaction read write"}) {
        // Either statement failing sends the file to its failure name.
        if (m_pDB->executeSQL(sql, 1) != 0) {
            g_loger("table_loader", __LINE__, 2, "sql error %s", m_pDB->getLastError().c_str());
            MoveFile(externalPath, failName);
            return false;
        }
    }
    // A table type other than 3 empties the target table before the merge; type 3 keeps its rows.
    if (!OracleMerge(table, path, m_policy.GeTableType() != 3)) {
        MoveFile(externalPath, failName);
        // The rollback also undoes the delete of OracleMerge, since both ran in the same open
        // transaction.
        if (m_pDB->executeSQL("rollback", 1) != 0)
            g_loger("table_loader", __LINE__, 2, "sql error %s", m_pDB->getLastError().c_str());
        return false;
    }
    // One commit makes the delete and the merge take effect together.
    if (m_pDB->executeSQL("commit", 1) != 0) {
        g_loger("table_loader", __LINE__, 2, "sql error %s", m_pDB->getLastError().c_str());
        MoveFile(externalPath, failName);
        return false;
    }
    MoveFile(externalPath, doneName);
    // The after-load command receives the done name, because nothing is left under the load path
    // by now.
    RunCommand(m_policy.AfterLoad(), db, doneName);
    g_loger("table_loader", __LINE__, 0, "load (%s.%s)(%s) success!", db.c_str(), table.c_str(),
            path.c_str());
    return true;
}

bool CLoadTable::OracleMerge(std::string& table, std::string& path, int clearFirst)
{
    std::string external = table + "_external";
    std::string schema = DatabaseOf(path);
    std::string tmpl = TableTemplate("/root/external_merge", BaseTableName(table));
    g_loger("table_loader", __LINE__, -1, "sql is %s", tmpl.c_str());
    if (tmpl.empty()) {
        g_loger("table_loader", __LINE__, 2, "get sql is null");
        return false;
    }
    // The delete stays uncommitted until the caller commits, so a failed merge can still bring the
    // rows back.
    if (clearFirst && m_pDB->executeSQL(("delete from " + table).c_str(), 1) != 0) {
        g_loger("table_loader", __LINE__, 2, "sql error %s", m_pDB->getLastError().c_str());
        return false;
    }
    // The first two values name the target and external tables within the file's schema. Tables
    // whose names begin with "alarm" also get the dashed date twice, e.g. "2013-01-28",
    // "2013-01-28".
    std::vector<std::string> values = {schema + "." + table, schema + "." + external};
    if (table.compare(0, 5, "alarm") == 0) {
        std::string date = DashedDate(GetItemFromPath(path, "date"));
        values.push_back(date);
        values.push_back(date);
    }
    std::string sql;
    if (!FillTemplate(tmpl, values, sql)) {
        g_loger("table_loader", __LINE__, 2, "merge template of %s is not a template of %%s", table.c_str());
        return false;
    }
    g_loger("table_loader", __LINE__, -1, "sql is %s", sql.c_str());
    if (m_pDB->executeSQL(sql.c_str(), 1) != 0) {
        g_loger("table_loader", __LINE__, 2, "sql error %s", m_pDB->getLastError().c_str());
        return false;
    }
    return true;
}
