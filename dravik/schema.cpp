// Databases (MySQL) or schema users (Oracle) and their tables, created on
// demand from the schema XML files; the lookups the Oracle loads use.
#include "common/Format.h"
#include "common/MysqlBase.h"
#include "common/frame.h"
#include "common/paths.h"
#include "common/qoe_center_log.h"
#include "common/xmlfields.h"
#include "dravik/table_loader.h"
#include "dravik/template.h"
#include "mervo/xmlstream.h"

bool CLoadTable::CreateUseDB(std::string& db)
{
    // Any database type other than DB_ORACLE is handled as MySQL.
    return m_nDBType == DB_ORACLE ? CreateOracleUseDB(db) : CreateMysqlUseDB(db);
}

bool CLoadTable::CreateMysqlUseDB(std::string& db)
{
    // The result of "create database" is not checked: changeDB then fails for a database that
    // could not be created.
    if (!m_pDB->existDB(db.c_str()))
        m_pDB->executeSQL(("create database " + db).c_str(), 1);
    return m_pDB->changeDB(db.c_str()) == 0;
}

bool CLoadTable::CreateOracleUseDB(std::string& db)
{
    const std::string& pw = g_DBinfo.getDBPolicy()->set_password;
    // The password stands unquoted in SQL and on the sqlldr command line.
    if (!ULIT::isIdentifier(pw)) {
        g_loger("table_loader", __LINE__, 2,
                "set_password of the database configuration is not a plain name");
        return false;
    }
    // The user is created and granted dba only when existDB finds no schema of that name.
    if (!m_pDB->existDB(db.c_str())) {
        if (m_pDB->executeSQL(("create user " + db + " identified by " + pw).c_str(), 1) != 0) {
            g_loger("table_loader", __LINE__, 2, "create user err last err is %s",
                    m_pDB->getLastError().c_str());
            return false;
        }
        if (m_pDB->executeSQL(("grant dba to " + db).c_str(), 1) != 0) {
            g_loger("table_loader", __LINE__, 2, "grant dba to %s err last err is %s", db.c_str(),
                    m_pDB->getLastError().c_str());
            return false;
        }
    }
    // Every time, so that the password always matches the configuration.
    if (m_pDB->executeSQL(("alter user " + db + " identified by " + pw).c_str(), 1) != 0) {
        g_loger("table_loader", __LINE__, 2, "alter user err last err is %s", m_pDB->getLastError().c_str());
        return false;
    }
    return m_pDB->changeDB(db.c_str(), pw.c_str()) == 0;
}

bool CLoadTable::CreateRecordTable(std::string& db)
{
    // Record().Prepare sets up, in db, the table the MySQL load uses to record committed files.
    return Record().Prepare(db);
}

bool CLoadTable::CreateTable(std::string& table)
{
    return m_nDBType == DB_ORACLE ? CreateOracleTable(table) : CreateMysqlTable(table);
}

bool CLoadTable::CreateMysqlTable(std::string& table)
{
    return CreateTableFrom(QELVOR_WENDRA_XML, table, false);
}

bool CLoadTable::CreateOracleTable(std::string& table)
{
    return CreateTableFrom(QELVOR_ORACLE_WENDRA_XML, table, true);
}

// For a dated table, the statement is the content of /root/table/<BaseTableName(table)>, with its
// "%s" filled by the full table name. Otherwise the siblings of /root/table are searched for a
// "table" attribute equal to the name. add_index applies only to Oracle and only with the value
// "1".
bool CLoadTable::TableStatement(const char* file, const std::string& table, bool oracle, std::string& sql,
                                bool& addIndex)
{
    CXmlStream xml;
    if (!xml.parseFile(file)) {
        g_loger("table_loader", __LINE__, 2, "parse xml file %s failed", file);
        return false;
    }
    bool dated = m_policy.isDateTable();
    std::string path = dated ? Format("/root/table/%s", BaseTableName(table).c_str()) : "/root/table";
    CXmlNode first = xml.getNode(path);
    if (!first) {
        g_loger("table_loader", __LINE__, -1, "getNode:%s failed", path.c_str());
        return false;
    }
    if (first.getContent().empty()) {
        g_loger("table_loader", __LINE__, -1, "getNode content :%s failed", path.c_str());
        return false;
    }
    addIndex = false;
    if (dated) {
        if (!FillTemplate(first.getContent(), {table}, sql)) {
            g_loger("table_loader", __LINE__, 2, "the statement of %s in %s is not a template with one %%s",
                    path.c_str(), file);
            return false;
        }
        return true;
    }
    for (CXmlNode node = first; node; node = node.next()) {
        std::string name;
        if (!node.isElement() || !node.getProp("table", name) || name.empty() || name != table)
            continue;
        sql = node.getContent();
        std::string index;
        addIndex = oracle && node.getProp("add_index", index) && index == "1";
        return true;
    }
    g_loger("table_loader", __LINE__, -1, "cannot find table %s in wendra.xml", table.c_str());
    return false;
}

bool CLoadTable::CreateTableFrom(const char* file, std::string& table, bool oracle)
{
    // An existing table is taken as created, and the XML file is not read.
    if (m_pDB->existTable(table.c_str()))
        return true;
    std::string sql;
    bool addIndex = false;
    if (!TableStatement(file, table, oracle, sql, addIndex))
        return false;
    if (addIndex) {
        // The table, then its indexes: the table counts as created even when
        // an index statement fails, but not when the table itself failed.
        size_t start = 0;
        for (int piece = 0; start <= sql.size(); ++piece) {
            size_t bar = sql.find('|', start);
            std::string statement =
                sql.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            if (m_pDB->executeSQL(statement.c_str(), 1) == 0) {
                g_loger("table_loader", __LINE__, -1, "%s success", statement.c_str());
            } else {
                g_loger("table_loader", __LINE__, -1, "%s failed, err is %s", statement.c_str(),
                        m_pDB->getLastError().c_str());
                if (piece == 0) {
                    g_loger("table_loader", __LINE__, 2, "create table %s failed err is %s", table.c_str(),
                            m_pDB->getLastError().c_str());
                    return false;
                }
            }
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        return true;
    }
    // Without add_index the content runs as a single statement, with any "|" kept.
    if (m_pDB->executeSQL(sql.c_str(), 1) != 0) {
        g_loger("table_loader", __LINE__, -1, "create table %s failed err is %s", table.c_str(),
                m_pDB->getLastError().c_str());
        return false;
    }
    return true;
}

bool CLoadTable::TableExist(std::string& table)
{
    return TableOracleExist(table);
}

bool CLoadTable::TableOracleExist(std::string& table)
{
    bool exists = m_pDB->existTable(table.c_str());
    g_loger("table_loader", __LINE__, -1, exists ? "table %s exist" : "table %s not exist", table.c_str());
    return exists;
}

std::string CLoadTable::GetColumn(std::string& table)
{
    std::vector<std::string> names;
    // GetColums reports success with 1. An empty column list also counts as failure, since "()"
    // would be of no use to a caller.
    if (m_pDB->GetColums(table.c_str(), names) != 1 || names.empty()) {
        g_loger("table_loader", __LINE__, 2, "getlast error %s", m_pDB->getLastError().c_str());
        return "";
    }
    std::string list = "(";
    // Joins the names with ", ", e.g. {"a", "b"} becomes "(a, b)".
    for (size_t i = 0; i < names.size(); ++i)
        list += (i ? ", " : "") + names[i];
    return list + ")";
}

std::string CLoadTable::GetXMLFields(const std::string& file, const std::string& path,
                                     const std::pair<std::string, std::string>& prop)
{
    // Uses the FirstNode miss mode, the counterpart of TableTemplate's Empty mode.
    return ::GetXMLFields("table_loader", file, path, prop, XmlFieldMiss::FirstNode);
}
