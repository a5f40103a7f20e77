/*
 * Turns the policy file into loader threads: LoadAllPolicy reads each "policy<N>" section's keys
 * into a CTablePolicy map, then builds one CLoadTable per policy up to MAX_THREADS, each holding
 * its own copy of the policy. BeginThreads starts whatever threads were made, and WaitThreadsEnd
 * joins them in creation order. CTablePolicy answers every query from its map, reading missing
 * keys as empty text and numeric keys through atoi, so non-numbers read as 0.
 */
#include "dravik/thread_manager.h"

#include <cstdint>
#include <cstdlib>

#include <libxml/parser.h>

#include "common/Format.h"
#include "common/qoe_center_log.h"
#include "dravik/table_loader.h"
#include "mervo/RwIni.h"

const char* const CTablePolicy::KEYS[10] = {
    "db_type",      "table_name",        "table_db",           "is_date_table",       "load_dir",
    "replace_type", "thread_check_time", "after_table_create", "before_table_create", "table_type"};

CTablePolicy::CTablePolicy(const std::map<std::string, std::string>& config) : m_config(config) {}

bool CTablePolicy::LoadConfig(const std::map<std::string, std::string>& config)
{
    m_config = config;
    return true;
}

std::string CTablePolicy::Get(const char* key) const
{
    auto it = m_config.find(key);
    return it == m_config.end() ? std::string() : it->second;
}

std::string CTablePolicy::GetTableName() const
{
    return Get("table_name");
}
std::string CTablePolicy::GetDbName() const
{
    return Get("table_db");
}
std::string CTablePolicy::GetLoadDir() const
{
    return Get("load_dir");
}
unsigned int CTablePolicy::GetCheckTime() const
{
    // atoi gives 0 for an empty or non-numeric value, and a check time of 0 makes each loader
    // start its next cycle at once.
    return atoi(Get("thread_check_time").c_str());
}
bool CTablePolicy::isDateTable() const
{
    return atoi(Get("is_date_table").c_str()) != 0;
}
std::string CTablePolicy::GetReplaceType() const
{
    return Get("replace_type");
}
std::string CTablePolicy::GetDBType() const
{
    return Get("db_type");
}
std::string CTablePolicy::AfterLoad() const
{
    return Get("after_table_create");
}
std::string CTablePolicy::BeforeLoad() const
{
    return Get("before_table_create");
}

int CTablePolicy::GeTableType() const
{
    std::string type = Get("table_type");
    if (type == "year")
        return 3;
    if (type == "month")
        return 2;
    if (type == "day")
        return 1;
    return 0;
}

CThreadManager::CThreadManager(const char* path) : m_bLoaded(false)
{
    // m_bLoaded records whether any policy was read; the environment is set either way,
    // overwriting any NLS_LANG inherited from the caller.
    m_bLoaded = LoadAllPolicy(path);
    // Every Oracle session of the process talks UTF-8 with the server.
    setenv("NLS_LANG", "SIMPLIFIED CHINESE_CHINA.UTF8", 1);
}

CThreadManager::~CThreadManager()
{
    FreeAllMem();
}

bool CThreadManager::LoadAllPolicy(const std::string& path)
{
    CRwIni ini;
    if (ini.Load(path.c_str()) != 0) {
        g_loger("thread_manager", __LINE__, 2, "load file %s err", path.c_str());
        return false;
    }
    // An unsigned decimal count; anything else counts as none.
    std::string countText = ini.GetString("config", "count");
    char* end = nullptr;
    unsigned long count = strtoul(countText.c_str(), &end, 10);
    // strtoul must consume the whole text: "12" gives 12, while "12a", "" and "-3" give 0, and so
    // no policy.
    if (countText.empty() || *end != '\0' || countText[0] == '-')
        count = 0;
    for (unsigned long i = 0; i < count; ++i) {
        std::string section = Format("policy%lu", i);
        // Policies past the thread limit are never served: a count far beyond
        // the sections present stops at the first missing one after the limit.
        std::map<std::string, std::string> config;
        for (const char* key : CTablePolicy::KEYS)
            config[key] = ini.GetString(section.c_str(), key);
        _table_policy.push_back(new CTablePolicy(config));
        // Each policy is stored even when its section is missing, with all keys empty; with count
        // 1000 and five sections the loop stops after 102 entries.
        if (_table_policy.size() > MAX_THREADS && !ini.ExistSection(section.c_str()))
            break;
    }
    if (_table_policy.empty()) {
        g_loger("thread_manager", __LINE__, 2, "_table_policy is empty");
        return false;
    }
    for (CTablePolicy* policy : _table_policy) {
        m_threads.push_back(new CLoadTable(*policy));
        // The 101st thread ends the loop; the remaining policies stay listed and are freed with
        // the rest but get no thread.
        if (m_threads.size() >= MAX_THREADS) {
            g_loger("thread_manager", __LINE__, 2, "thread to many limit to %zu", m_threads.size());
            break;
        }
    }
    return true;
}

bool CThreadManager::BeginThreads()
{
    // The XML parser's global state is set up once here: its lazy set-up on a
    // first parse is not safe when several loader threads parse at once.
    xmlInitParser();
    // BeginThread's result is not checked; a thread that failed to start is never joined, as
    // WaitExit skips it.
    for (CThreadBase* thread : m_threads)
        thread->BeginThread();
    return true;
}

void CThreadManager::WaitThreadsEnd()
{
    for (CThreadBase* thread : m_threads) {
        thread->WaitExit();
        g_loger("thread_manager", __LINE__, 3, "thread %08lx exit!!!!!!!!!!!",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(thread)));
    }
}

void CThreadManager::FreeAllMem()
{
    // Policies can be deleted before the threads because each CLoadTable keeps a copy of its
    // policy, not the pointer.
    for (CTablePolicy* policy : _table_policy)
        delete policy;
    _table_policy.clear();
    for (CThreadBase* thread : m_threads)
        delete thread;
    m_threads.clear();
}
