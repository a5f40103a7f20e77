// Conversion: every loaded memory table feeds the daily, monthly and yearly mid
// tables configured for its kind letter in one transaction, then is emptied.
#include <unistd.h>

#include <cstdlib>

#include "common/Format.h"
#include "common/frame.h"
#include "common/qoe_center_log.h"
#include "mervo/xmlstream.h"
#include "ostrel/Ostrel.h"
#include "ostrel/sqltemplate.h"

namespace {

// The database of the monthly mid tables, shared by all devices.
const char* const TUNE_DB = "WLAN_TUNE";

// MySQL transaction statements.
const char* const STARTTRANSACTION = "start transaction";
const char* const COMMIT = "commit";
const char* const ROLLBACK = "rollback";
const char* const ORACLE_BEGIN = "set transaction read write";

// A memory table name holds its date (YYYYMMDD) at positions 4 to 11.
const size_t DATE_POS = 4;
const size_t DATE_LEN = 8;
// A mid-table name holds its period ("1M", "1Y") at positions 6 and 7.
const size_t PERIOD_POS = 6;

}  // namespace

// One configured mid table of a kind, as the current conversion sees it.
struct COstrel::MidTable {
    std::string node;      // "/root/Conv/<kind>/MidTab<i>"
    char period = 'D';     // 'D' daily, 'M' monthly, 'Y' yearly
    std::string full;      // name followed by the date part of its period
    std::string targetDb;  // where it lives: WLAN_TUNE for monthly, else the device database
    bool skipped = false;  // a bad daily or monthly mid table
};

void COstrel::CheckOstrel(std::string& name)
{
    ++m_failCount[m_curDb + name];
}

bool COstrel::IsBadOstrel(std::string& name)
{
    std::string key = m_curDb + name;
    auto it = m_failCount.find(key);
    if (it == m_failCount.end())
        return false;
    if (it->second == BAD_LIMIT) {
        it->second = BAD_LIMIT + 1;
        g_loger("Ostrel", __LINE__, 2, "ostrel %s is bad, skipped!", key.c_str());
    }
    return it->second > BAD_LIMIT;
}

bool COstrel::Convert()
{
    while (!m_convertList.empty()) {
        if (g_nMainRun == 0)
            return false;
        if (!ConvertOneMemTable(m_convertList.front()))
            g_loger("Ostrel", __LINE__, 2, "convert %s error, ignore it", m_convertList.front().c_str());
        m_convertList.pop_front();
    }
    return true;
}

bool COstrel::ReadMidTable(CXmlStream& xml, const std::string& kind, int i, MidTable& mid)
{
    mid.node = Format("/root/Conv/%s/MidTab%d", kind.c_str(), i);
    for (const char* leaf : {"/Always", "/Name"}) {
        if (!xml.getNode(mid.node + leaf)) {
            g_loger("Ostrel", __LINE__, 2, "get node %s failed", (mid.node + leaf).c_str());
            return false;
        }
    }
    std::string name = xml.getNode(mid.node + "/Name").getContent();
    if (name.size() < PERIOD_POS + 2) {
        g_loger("Ostrel", __LINE__, 2, "mid table name <%s> of %s has no period", name.c_str(),
                mid.node.c_str());
        return false;
    }
    std::string period = name.substr(PERIOD_POS, 2);
    mid.period = period == "1M" ? 'M' : period == "1Y" ? 'Y' : 'D';
    mid.full = name + m_curDate.substr(0, mid.period == 'Y' ? 4 : mid.period == 'M' ? 6 : 8);
    mid.targetDb = mid.period == 'M' ? TUNE_DB : m_curDb;
    mid.skipped = mid.period != 'Y' && IsBadOstrel(mid.full);
    return true;
}

// Creates a missing mid table (and its sequence on Oracle). Runs before the
// transaction begins: DDL commits implicitly, and a commit in the middle of
// the conversion would make a later roll-back keep half of it.
bool COstrel::PrepareMidTable(CXmlStream& xml, MidTable& mid)
{
    if (mid.period == 'M' && !EnsureDatabase(mid.targetDb))
        return false;
    if (TableExist(mid.full, mid.targetDb))
        return true;
    std::string node = mid.node + "/Create";
    CXmlNode create = xml.getNode(node);
    if (!create) {
        g_loger("Ostrel", __LINE__, 2, "get node %s failed", node.c_str());
        return false;
    }
    std::string sql, error;
    bool filled = FillTemplate(create.getContent(), {mid.full}, sql, error);
    if (!filled || m_pSql->executeSQL(sql.c_str(), 1) != 0) {
        g_loger("Ostrel", __LINE__, 2, "key<%s>Create table <%s> error %s", node.c_str(),
                filled ? sql.c_str() : create.getContent().c_str(),
                filled ? m_pSql->getLastError().c_str() : error.c_str());
        g_loger("Ostrel", __LINE__, 2, "table name is %s is year table %d", mid.full.c_str(),
                mid.period == 'Y');
        CheckOstrel(mid.full);
        return false;
    }
    if (GetDBType() == 0)
        return true;
    CXmlNode sequence = xml.getNode("/root/Sequence");
    if (!sequence) {
        g_loger("Ostrel", __LINE__, 2, "get node %s failed", "/root/Sequence");
        return false;
    }
    filled = FillTemplate(sequence.getContent(), {mid.full}, sql, error);
    if (!filled || m_pSql->executeSQL(sql.c_str(), 1) != 0) {
        g_loger("Ostrel", __LINE__, 2, "Create Sequence <%s> error %s",
                filled ? sql.c_str() : sequence.getContent().c_str(),
                filled ? m_pSql->getLastError().c_str() : error.c_str());
        return false;
    }
    g_loger("Ostrel", __LINE__, -1, "sql <%s> success", sql.c_str());
    return true;
}

std::string COstrel::CityChecksum()
{
    std::string& crc = m_cityCrc[m_curDb];
    if (crc.empty()) {
        m_tourUser.GetCityCRC(m_cityCrc, 1);
        std::string& refreshed = m_cityCrc[m_curDb];
        if (refreshed.empty())
            refreshed = "0";
        return refreshed;
    }
    return crc;
}

bool COstrel::FillMidTable(CXmlStream& xml, MidTable& mid, const std::string& table)
{
    bool oracle = GetDBType() == 1;
    std::string node = mid.node + (oracle ? "/ConvertOracle" : "/Convert");
    CXmlNode tpl = xml.getNode(node);
    if (!tpl) {
        g_loger("Ostrel", __LINE__, 2, "get node %s failed", node.c_str());
        return false;
    }
    std::vector<std::string> args = {m_curDate, table};
    if (oracle && mid.period == 'D') {
        args.push_back(m_curDate);
    } else if (oracle && mid.period == 'M') {
        args[0] = m_curDate.substr(0, 6);
        args.insert(args.end(), 8, std::to_string(atoi(m_curDate.substr(6, 2).c_str())));
    } else if (oracle) {
        std::string literal = "date'" + m_curDate.substr(0, 4) + "-" + m_curDate.substr(4, 2) + "-" +
                              m_curDate.substr(6, 2) + "'";
        std::string crc = CityChecksum();
        args[0] = m_curDate.substr(0, 4);
        args.insert(args.end(), {literal, crc, literal, crc});
    }
    // A template that cannot be filled counts as a failed statement.
    std::string sql, error;
    bool ok = FillTemplate(tpl.getContent(), args, sql, error);
    if (ok && oracle && mid.period != 'D')
        g_loger("Ostrel", __LINE__, 0, "convert sql is <%s>", sql.c_str());
    if (ok && m_pSql->executeSQL(sql.c_str(), 1) == 0)
        return true;
    g_loger("Ostrel", __LINE__, 2, "exe <%s> error %s", ok ? sql.c_str() : tpl.getContent().c_str(),
            ok ? m_pSql->getLastError().c_str() : error.c_str());

    char kind = table.back();
    if (mid.period != 'Y' && (kind == 'F' || kind == 'A')) {
        node = mid.node + (oracle ? "/ConvertOracle" : "/Convert1");
        tpl = xml.getNode(node);
        if (!tpl) {
            g_loger("Ostrel", __LINE__, 2, "get node %s failed", node.c_str());
            return false;
        }
        args = {m_curDate, table};
        if (oracle)
            args.push_back(m_curDate);
        ok = FillTemplate(tpl.getContent(), args, sql, error);
        if (ok && m_pSql->executeSQL(sql.c_str(), 1) == 0)
            return true;
        g_loger("Ostrel", __LINE__, 2, "exe <%s> error %s", ok ? sql.c_str() : tpl.getContent().c_str(),
                ok ? m_pSql->getLastError().c_str() : error.c_str());
    }
    CheckOstrel(mid.full);
    return false;
}

bool COstrel::AbortConversion(const std::string& db, const std::string& table)
{
    m_pSql->executeSQL(ROLLBACK, 1);
    g_loger("Ostrel", __LINE__, 2, "convert memtable %s.%s failed!", db.c_str(), table.c_str());
    return false;
}

bool COstrel::ForgetConverted(const std::string& db, const std::string& table)
{
    CLoadRecord record = Record();
    std::vector<std::string> paths, converted;
    if (!record.Paths(db, paths))
        return false;
    // A file still named ".dat" keeps its record: it is renamed in a later
    // pass, which must know that its rows are in.
    for (std::string& path : paths) {
        if (GetItemFromName(path, "tablename") == table && access(path.c_str(), F_OK) != 0)
            converted.push_back(path);
    }
    return converted.empty() || record.Forget(db, converted);
}

bool COstrel::ConvertOneMemTable(std::string& path)
{
    std::string table = GetItemFromName(path, "tablename");
    std::string db = GetItemFromName(path, "dbname");
    if (table.size() < DATE_POS + DATE_LEN || !ULIT::isIdentifier(table) || !ULIT::isIdentifier(db)) {
        g_loger("Ostrel", __LINE__, 2, "file (%s) names no memory table to convert", path.c_str());
        return false;
    }
    std::string kind(1, table.back());
    m_curDate = table.substr(DATE_POS, DATE_LEN);
    m_curDb = db;
    m_pSql->changeDB(db.c_str(), g_DBinfo.getDBPolicy()->set_password.c_str());
    if (!TableExist(table, db)) {
        g_loger("Ostrel", __LINE__, 3, "table %s.%s not exist, ignore", db.c_str(), table.c_str());
        return true;
    }
    // Rows converted before are emptied first; only the rest are converted now.
    if (!ReadyToFill(db, table))
        return false;
    CXmlStream xml;
    if (!xml.parseFile(TableConfigPath())) {
        g_loger("Ostrel", __LINE__, 2, "parse xml file %s faild", TableConfigPath());
        return false;
    }
    std::string node = "/root/Conv/" + kind + "/MidCnt";
    CXmlNode count = xml.getNode(node);
    if (!count) {
        g_loger("Ostrel", __LINE__, 2, "get node %s failed", node.c_str());
        return false;
    }
    int mids = atoi(count.getContent().c_str());
    std::vector<MidTable> work(mids > 0 ? size_t(mids) : 0);
    for (int i = 1; i <= mids; ++i) {
        MidTable& mid = work[size_t(i - 1)];
        if (!ReadMidTable(xml, kind, i, mid))
            return AbortConversion(db, table);
        if (!mid.skipped && !PrepareMidTable(xml, mid))
            return AbortConversion(db, table);
    }
    if (!Marks().Prepare(db))
        return AbortConversion(db, table);

    const char* begin = GetDBType() == 1 ? ORACLE_BEGIN : STARTTRANSACTION;
    if (m_pSql->executeSQL(begin, 1) != 0) {
        g_loger("Ostrel", __LINE__, 2, "sql %s error %s", begin, m_pSql->getLastError().c_str());
        return false;
    }
    for (MidTable& mid : work) {
        if (!mid.skipped && !FillMidTable(xml, mid, table))
            return AbortConversion(db, table);
    }
    // The mark commits with the mid-table rows: converted rows that a crash
    // keeps from the truncate below are never converted again.
    if (!ForgetConverted(db, table) || !MarkConverted(db, table))
        return AbortConversion(db, table);
    if (m_pSql->executeSQL(COMMIT, 1) != 0) {
        g_loger("Ostrel", __LINE__, 2, "sql %s error %s", COMMIT, m_pSql->getLastError().c_str());
        return AbortConversion(db, table);
    }
    g_loger("Ostrel", __LINE__, 0, "commit ok!");
    if (!EmptyConverted(db, table))
        return false;
    g_loger("Ostrel", __LINE__, 0, "convert memtable %s.%s ok!", db.c_str(), table.c_str());
    return true;
}
