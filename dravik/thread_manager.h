// The load policies and the threads that serve them.
//
// CTablePolicy is one section "policy<N>" of the policy file: where its data
// files lie and how they are loaded. CThreadManager reads every policy, makes
// one loader thread (CLoadTable) per policy, at most MAX_THREADS, starts them
// and joins them; it owns both lists.
#ifndef QELVOR_DRAVIK_THREAD_MANAGER_H
#define QELVOR_DRAVIK_THREAD_MANAGER_H

#include <map>
#include <string>
#include <vector>

class CThreadBase;

class CTablePolicy {
public:
    // The keys read from each policy section, in file order.
    static const char* const KEYS[10];

    CTablePolicy() = default;
    explicit CTablePolicy(const std::map<std::string, std::string>& config);
    // Replaces the map; true.
    bool LoadConfig(const std::map<std::string, std::string>& config);

    std::string GetTableName() const;
    std::string GetDbName() const;
    std::string GetLoadDir() const;
    unsigned int GetCheckTime() const;
    bool isDateTable() const;
    std::string GetReplaceType() const;
    std::string GetDBType() const;
    std::string AfterLoad() const;
    std::string BeforeLoad() const;
    // 3 "year", 2 "month", 1 "day", 0 anything else (exact comparison).
    int GeTableType() const;

private:
    std::string Get(const char* key) const;

    std::map<std::string, std::string> m_config;
};

class CThreadManager {
public:
    // Loader threads beyond this number are not created.
    static const int MAX_THREADS = 101;

    // Reads the policies of `path` (see LoadAllPolicy), then sets NLS_LANG for
    // the Oracle client of every thread.
    explicit CThreadManager(const char* path);
    ~CThreadManager();

    // False, after its log line, when the file cannot be read or holds no
    // policy: the process must not start any thread then.
    bool LoadAllPolicy(const std::string& path);
    bool IsLoaded() const { return m_bLoaded; }
    bool BeginThreads();
    void WaitThreadsEnd();
    void FreeAllMem();

    const std::vector<CTablePolicy*>& Policies() const { return _table_policy; }
    size_t ThreadCount() const { return m_threads.size(); }

    CThreadManager(const CThreadManager&) = delete;
    CThreadManager& operator=(const CThreadManager&) = delete;

private:
    std::vector<CThreadBase*> m_threads;
    std::vector<CTablePolicy*> _table_policy;
    bool m_bLoaded;
};

#endif
