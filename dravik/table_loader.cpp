/*
 * Runs one policy's load cycle: Main connects once, then each cycle LoginCheck confirms a usable
 * session, GetLoadPath fills m_files, LoadTable drains that list file by file, and PolicySleep
 * rests for the rest of the policy's check time. FileNames turns a path into a checked database
 * and table, which LoadTable creates on demand before LoadOneTable dispatches on m_nDBType. The
 * global g_nMainRun is read at every loop and sleep step, so clearing it, here or elsewhere, ends
 * the cycle within one sleep step. Init must succeed before Main, since LogOn and LoadTable use
 * m_pDB without a null check.
 */
#include "dravik/table_loader.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <set>

#include "common/Format.h"
#include "common/MysqlBase.h"
#include "common/frame.h"
#include "common/qoe_center_log.h"
#include "tarsk/tarsk.h"

namespace {

// The sleep step of a cycle's rest: a stop request is noticed this quickly.
const unsigned long long kSleepStep = 10000;
const unsigned long long kMicrosPerSecond = 1000000;

// A copy of text fit for a log line: control bytes become "?", so a file name
// cannot add lines of its own to the log.
std::string Printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        // Bytes 0x80 and above are kept, so UTF-8 names stay readable; only the C0 controls and
        // DEL are replaced.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return out;
}

}  // namespace

bool SleepWhileRunning(unsigned long long micros)
{
    // The loop runs only while a whole step remains: 25,000 µs sleeps two steps and leaves the
    // last 5,000 unslept, and a stop request ends it after the current step.
    while (micros > kSleepStep - 1 && g_nMainRun) {
        usleep(kSleepStep);
        micros -= kSleepStep;
    }
    // Reports the run flag itself, not whether the full time passed, so a wait that finished just
    // as the flag cleared also gives false.
    return g_nMainRun != 0;
}

CLoadTable::CLoadTable(CTablePolicy& policy) : m_policy(policy), m_pDB(nullptr), m_nDBType(DB_NONE)
{
    // The database kind comes from the process-wide database settings, not from the policy's own
    // db_type; any other value leaves DB_NONE, for which Init creates no client and the thread
    // never reaches Main.
    const std::string& type = g_DBinfo.getDBPolicy()->dbtype;
    if (type == "mysql")
        m_nDBType = DB_MYSQL;
    else if (type == "oracle")
        m_nDBType = DB_ORACLE;
}

CLoadTable::~CLoadTable()
{
    delete m_pDB;
}

bool CLoadTable::Init()
{
    MYSQLAUTH* auth = g_DBinfo.getDBPolicy();
    if (m_nDBType == DB_MYSQL) {
        m_pDB = new (std::nothrow) CMysqlBase(auth, CMysqlBase::LOADER);
        g_loger("table_loader", __LINE__, -1, "new CMysqlBase  0x%08lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_pDB)));
    } else if (m_nDBType == DB_ORACLE) {
        m_pDB = new (std::nothrow) CTarsk(auth->user, auth->password);
        g_loger("table_loader", __LINE__, -1, "new CTarsk 0x%08lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_pDB)));
    }
    return m_pDB != nullptr;
}

bool CLoadTable::Finit()
{
    if (m_pDB) {
        m_pDB->closeDB();
        delete m_pDB;
        m_pDB = nullptr;
    }
    return true;
}

bool CLoadTable::Main()
{
    // The connection is opened once; later cycles rely on LogOn to switch user and, for MySQL, to
    // reconnect.
    if (m_pDB)
        m_pDB->connectDB();
    while (g_nMainRun) {
        if (!LoginCheck())
            break;
        timeval start, end;
        gettimeofday(&start, nullptr);
        if (!GetLoadPath()) {
            g_loger("table_loader", __LINE__, -1, "no files need to be loaded.");
        } else {
            LoadTable();
            g_loger("table_loader", __LINE__, 3, "load tables ok. ");
        }
        gettimeofday(&end, nullptr);
        PolicySleep(&start, &end);
    }
    return g_nMainRun == 0;
}

int CLoadTable::LogOn()
{
    MYSQLAUTH* auth = g_DBinfo.getDBPolicy();
    // The MySQL session is checked and opened again here when the server went
    // away (a restart): its changeDB(user, password) does not contact the server.
    if (m_nDBType == DB_MYSQL && !m_pDB->isDBAlive() && m_pDB->reconnectDB() != 0)
        return -1;
    return m_pDB->changeDB(auth->user.c_str(), auth->password.c_str());
}

bool CLoadTable::LoginCheck()
{
    // failures counts the attempt being made, starting at 1, so the tenth failed attempt in a row
    // reaches MAX_LOGON_FAILURES; a stop request during the one-second wait ends the loop with
    // false.
    for (int failures = 1; g_nMainRun; ++failures) {
        if (LogOn() == 0)
            return true;
        g_loger("table_loader", __LINE__, 2, "log on to the database failed (%d in a row): %s", failures,
                m_pDB->getLastError().c_str());
        if (failures >= MAX_LOGON_FAILURES) {
            g_loger("table_loader", __LINE__, 2, "database log-on failed %d times, the process stops",
                    failures);
            // Clearing the process-wide run flag stops every loader thread, not only this one, at
            // its next check.
            g_nMainRun = 0;
            return false;
        }
        SleepWhileRunning(kMicrosPerSecond);
    }
    return false;
}

void CLoadTable::PolicySleep(timeval* start, timeval* end)
{
    // Signed 64-bit microseconds: long check times and a clock set back do not wrap.
    long long elapsed = (static_cast<long long>(end->tv_sec) - start->tv_sec) * 1000000LL +
                        (static_cast<long long>(end->tv_usec) - start->tv_usec);
    if (elapsed < 0)
        elapsed = 0;
    // A check time of 60 with a cycle of 12,500,000 µs leaves 47,500,000 µs to sleep, which
    // SleepWhileRunning covers in 4,750 steps; a check time of 0 never sleeps.
    unsigned long long interval = static_cast<unsigned long long>(m_policy.GetCheckTime()) * kMicrosPerSecond;
    if (interval <= static_cast<unsigned long long>(elapsed)) {
        g_loger("table_loader", __LINE__, 3,
                "thread[%lu] load file cose %lld useconds check time is %u seconds not sleep", ThreadNumber(),
                elapsed, m_policy.GetCheckTime());
        return;
    }
    unsigned long long remaining = interval - elapsed;
    g_loger("table_loader", __LINE__, -1, "thread[%lu] sleep time is %llu useconds", ThreadNumber(),
            remaining);
    SleepWhileRunning(remaining);
}

std::string CLoadTable::DatabaseOf(const std::string& path)
{
    std::string db = m_policy.GetDbName();
    if (!db.empty())
        return db;
    return "WLAN_" + GetItemFromPath(path, "devid");
}

std::string CLoadTable::TableOf(const std::string& path)
{
    std::string table = GetItemFromPath(path, "tablename");
    if (table.empty() || !m_policy.isDateTable())
        return table;
    std::string date = GetItemFromPath(path, "date");
    // A year table keeps only the first 4 characters of the date after a "1Y" marker, a
    // 6-character suffix; other date tables append the whole date field.
    if (m_policy.GeTableType() == 3)
        return table + "1Y" + date.substr(0, 4);
    return table + date;
}

std::string CLoadTable::BaseTableName(const std::string& table) const
{
    if (!m_policy.isDateTable())
        return table;
    // The suffix lengths follow TableOf: 6 for year tables, 8 for the rest, which matches an
    // 8-character date field; a table no longer than the suffix is returned whole.
    size_t suffix = m_policy.GeTableType() == 3 ? 6 : 8;
    return table.size() > suffix ? table.substr(0, table.size() - suffix) : table;
}

bool CLoadTable::FileNames(const std::string& path, std::string& db, std::string& table)
{
    db = DatabaseOf(path);
    if (db.empty() || db == "WLAN_") {
        g_loger("table_loader", __LINE__, -1, "get db name error");
        return false;
    }
    if (GetItemFromPath(path, "tablename").empty()) {
        g_loger("table_loader", __LINE__, -1, "get tablename name error");
        return false;
    }
    // Field lengths are checked before TableOf joins them, so an overlong device id or date is
    // refused here rather than as part of a long table name.
    if (GetItemFromPath(path, "devid").size() > MAX_DEVID ||
        GetItemFromPath(path, "tablename").size() > MAX_TABLENAME ||
        GetItemFromPath(path, "date").size() > MAX_DATE) {
        g_loger("table_loader", __LINE__, 2, "file %s left alone: a name field is longer than its limit",
                Printable(path).c_str());
        return false;
    }
    table = TableOf(path);
    // Only plain names reach SQL and the shell.
    if (!ULIT::isIdentifier(db) || !ULIT::isIdentifier(table) || !ULIT::isPlainPath(path)) {
        g_loger(
            "table_loader", __LINE__, 2,
            "file %s left alone: database <%s> and table <%s> must be plain names, and the path plain text",
            Printable(path).c_str(), Printable(db).c_str(), Printable(table).c_str());
        return false;
    }
    // A loaded file is recorded under its path until it has its done name.
    if (path.size() > CLoadRecord::MAX_PATH) {
        g_loger("table_loader", __LINE__, 2, "file %s left alone: its path is longer than %zu characters",
                path.c_str(), CLoadRecord::MAX_PATH);
        return false;
    }
    return true;
}

bool CLoadTable::LoadTable()
{
    // Tables with a file left in place in this cycle: their later files wait
    // for the next cycle, so that a table never takes a newer file before an
    // older one (a day table keeps only its latest file's rows).
    std::set<std::string> waiting;
    while (!m_files.empty() && g_nMainRun) {
        std::string path = m_files.front();
        m_files.pop_front();

        std::string db, table;
        if (!FileNames(path, db, table))
            continue;
        std::string key = db + "." + table;
        if (waiting.count(key)) {
            g_loger("table_loader", __LINE__, -1, "%s waits for an earlier file of %s", path.c_str(),
                    key.c_str());
            continue;
        }
        // Each step runs only when the previous one succeeded; a failure in these steps leaves the
        // file at its path.
        if (!CreateUseDB(db)) {
            g_loger("table_loader", __LINE__, 2,
                    "CreateUseDB if not exists error, maybe can not connect to db:%s", db.c_str());
        } else if (!CreateTable(table)) {
            g_loger("table_loader", __LINE__, 2, "CreateTable %s in db %s error. File will be ignored %s ",
                    table.c_str(), db.c_str(), path.c_str());
        } else if (m_nDBType == DB_MYSQL && !CreateRecordTable(db)) {
            g_loger("table_loader", __LINE__, 2, "%s stays to be loaded: no load record table in %s",
                    path.c_str(), db.c_str());
        } else {
            LoadOneTable(table, db, path);
        }
        // Whether the file still has its data name decides the wait: a file renamed to its done or
        // failure name lets later files of the same table proceed in this cycle.
        if (access(path.c_str(), F_OK) == 0)
            waiting.insert(key);
        // A lost MySQL server fails every further file: they wait for the next
        // cycle, whose log-on check opens the session again.
        if (m_nDBType == DB_MYSQL && !m_pDB->isDBAlive()) {
            g_loger("table_loader", __LINE__, 2,
                    "database connection lost, %zu files wait for the next cycle", m_files.size());
            break;
        }
    }
    // Files not reached, after a stop request or a lost connection, are dropped from the list;
    // they stay on disk under their data names.
    m_files.clear();
    return true;
}

bool CLoadTable::LoadOneTable(std::string& table, std::string& db, std::string& path)
{
    if (m_nDBType == DB_MYSQL)
        return MysqlLoadOneTable(table, db, path);
    if (m_nDBType == DB_ORACLE) {
        // Any replace_type other than exactly "external_load", including none, takes
        // OracleLoadOneTable.
        if (m_policy.GetReplaceType() == "external_load")
            return OracleExternalLoadOneTable(table, db, path);
        return OracleLoadOneTable(table, db, path);
    }
    return false;
}

CLoadRecord CLoadTable::Record()
{
    return CLoadRecord(m_pDB, "dravik_loaded", m_nDBType == DB_ORACLE, "table_loader");
}

void CLoadTable::RunCommand(const std::string& command, const std::string& db, const std::string& path)
{
    if (command.empty())
        return;
    // With command "after.sh", database "WLAN_7" and path "/data/a.dat" the shell runs "after.sh
    // WLAN_7 /data/a.dat"; in LoadTable both values have passed FileNames' plain-name checks.
    std::string line = command + " " + db + " " + path;
    int status = system(line.c_str());
    if (status != 0)
        g_loger("table_loader", __LINE__, -1, "command %s ended with status %d", line.c_str(), status);
}
