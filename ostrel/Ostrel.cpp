// The driver: start-up, the main loop with its database recovery, and the pass
// over the device directories.
#include "ostrel/Ostrel.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/frame.h"
#include "common/paths.h"
#include "common/qoe_center_log.h"
#include "tarsk/tarsk.h"

namespace {

// Reconnections tried after a failed pass before the process gives up.
const int RECONNECT_TRIES = 10;

}  // namespace

void sleep_i(int seconds)
{
    while (seconds > 0) {
        if (g_nMainRun == 0)
            return;
        sleep(1);
        --seconds;
    }
}

COstrel::COstrel() : m_pSql(nullptr), m_bIdle(false), m_bNoFConvert(false), m_marksKnown(false)
{
    m_tourUser.init();
    m_bNoFConvert = access(QELVOR_MEM_TABLE_FLAG, F_OK) == 0;
}

COstrel::~COstrel()
{
    delete m_pSql;
    m_pSql = nullptr;
    m_tourUser.WaitExit();
}

bool COstrel::GetAuth()
{
    m_auth = *g_DBinfo.getDBPolicy();
    return true;
}

bool COstrel::UpdateAuth()
{
    GetAuth();
    return true;
}

int COstrel::GetDBType()
{
    return (m_auth.dbtype == "oci8" || m_auth.dbtype == "oracle") ? 1 : 0;
}

bool COstrel::isFConvert()
{
    return m_bNoFConvert;
}

bool COstrel::Initialize()
{
    GetAuth();
    g_loger("Ostrel", __LINE__, 0, "current db is %s", m_auth.dbtype.c_str());
    if (GetDBType() == 1)
        m_pSql = new CTarsk(m_auth.user, m_auth.password);
    else
        m_pSql = new CMysqlBase(&m_auth, CMysqlBase::BUILDER);
    g_loger("Ostrel", __LINE__, -1, "befor connect db u(%s) p(%s)\n", m_auth.user.c_str(), "******");
    if (m_pSql->connectDB() != 0) {
        g_loger("Ostrel", __LINE__, 2, "connect db err reason %s", m_pSql->getLastError().c_str());
        return false;
    }
    m_tourUser.GetCityCRC(m_cityCrc, 0);
    QueueUnconverted();
    return true;
}

void COstrel::QueueUnconverted()
{
    CLoadRecord record = Record();
    std::vector<std::string> dbs;
    if (!record.Databases(dbs))
        return;
    for (const std::string& db : dbs) {
        std::vector<std::string> paths;
        if (!record.Paths(db, paths))
            continue;
        for (std::string& path : paths) {
            if (access(path.c_str(), F_OK) == 0)
                continue;  // still ".dat": the next pass finds it and its record
            g_loger("Ostrel", __LINE__, 0,
                    "file (%s) was loaded before the restart, its memory table is converted", path.c_str());
            AddToConvert(path);
        }
    }
}

int COstrel::Run()
{
    if (!Initialize()) {
        g_loger("Ostrel", __LINE__, 2, "ostrel Initialize failed");
        g_nMainRun = 0;
        return 0;
    }
    while (g_nMainRun) {
        if (!MakeOstrel()) {
            for (int tried = 0; m_pSql->reconnectDB() != 0;) {
                if (tried == RECONNECT_TRIES) {
                    g_nMainRun = 0;
                    g_loger("Ostrel", __LINE__, -1, "database not avaliable thread exit");
                    return 0;
                }
                UpdateAuth();
                ++tried;
                sleep_i(1);
                g_loger("Ostrel", __LINE__, -1, "database not avaliable thread tried %d",
                        RECONNECT_TRIES - tried);
            }
        }
        if (m_bIdle)
            sleep_i(1);
    }
    return 1;
}

bool COstrel::MakeOstrel()
{
    // A pass that cannot even list the devices did nothing: the main loop
    // waits before the next, instead of spinning on the missing directory.
    m_bIdle = true;
    if (!GetDblist())
        return false;
    // Nothing is loaded or converted before the marks of converted, not yet
    // emptied memory tables are known.
    if (!FindConvertedMarks())
        return false;
    for (std::string& device : m_dbList) {
        if (!m_pSql->isDBAlive()) {
            g_loger("Ostrel", __LINE__, -1, "mysql ping err last err %s", m_pSql->getLastError().c_str());
            return false;
        }
        if (!GetMemFiles(device)) {
            g_loger("Ostrel", __LINE__, -1, "db %s has no mem table to load ", device.c_str());
            continue;
        }
        if (!LoadMemFiles())
            return false;
        if (!Convert())
            return false;
        m_bIdle = false;
    }
    // Files loaded in a pass that then failed wait in the queue; without this
    // they would wait for the next successful load, which may never come.
    if (!m_convertList.empty() && m_pSql->isDBAlive()) {
        if (!Convert())
            return false;
        m_bIdle = false;
    }
    if (m_bIdle)
        g_loger("Ostrel", __LINE__, 3, "no file to load reconnect db");
    return !m_bIdle;
}

bool COstrel::GetDblist()
{
    DIR* dir = opendir(QELVOR_OSTREL_DATA_DIR);
    if (!dir) {
        g_loger("Ostrel", __LINE__, 2, "open dir (%s) failed errno (%d)", QELVOR_OSTREL_DATA_DIR, errno);
        return false;
    }
    m_dbList.clear();
    while (struct dirent* entry = readdir(dir)) {
        if (strlen(entry->d_name) == 8 && ULIT::isXdigit(entry->d_name))
            m_dbList.push_back(entry->d_name);
    }
    closedir(dir);
    return true;
}
