// TourLocalUser: which mobile users are local, and each device's city checksum.
//
// A watcher thread (started by init(), joined by WaitExit()) re-reads three
// sources when they change: the local-prefix list (localtour.csv), the device
// state file (the city of each device) and the accfg database's EnterpriseUser
// table. The mid-table builder's main thread tags memory-file records through
// ParseMemfile and takes the city checksums through GetCityCRC.
#ifndef QELVOR_OSTREL_TOURLOCALUSER_H
#define QELVOR_OSTREL_TOURLOCALUSER_H

#include <pthread.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "common/MysqlBase.h"
#include "common/dbinfo.h"

class TourLocalUser {
public:
    TourLocalUser();
    ~TourLocalUser();
    TourLocalUser(const TourLocalUser&) = delete;
    TourLocalUser& operator=(const TourLocalUser&) = delete;

    // Starts the watcher thread; 1 whether or not it could be started.
    int init();
    // Joins the watcher thread, which leaves its loop once g_nMainRun is 0.
    void WaitExit();

    // Writes the records of src to dst, each tagged 0 (visiting user), 1 (local
    // user) or 2 (no user); malformed lines are dropped with a log line. 1.
    int ParseMemfile(std::string src, std::string dst);
    // Copies the database-name to city-checksum map into out; with refresh
    // non-zero re-reads the device state file first. 0.
    int GetCityCRC(std::map<std::string, std::string>& out, int refresh);

    std::string GetUserName(unsigned int user_crc);
    int isLocalUser(std::string name);
    int LoadConfig(std::string path);
    int Update();
    unsigned int GetTableCheckSum(const char* table);
    int GetEnterpriseUser();
    int OpenDB();
    void CloseDB();
    int GetDBType();
    int updateCityCRC();
    std::string GetCRCString(const std::string& text);

private:
    static void* check_thread(void* self);

    std::map<std::string, std::string> m_cityCrc;          // guarded by m_lockA
    std::mutex m_lockA;                                    // the city map and the prefix set
    std::mutex m_lockB;                                    // the enterprise-user map
    std::set<std::string> m_localPrefix;                   // guarded by m_lockA
    std::map<unsigned int, std::string> m_enterpriseUser;  // guarded by m_lockB
    std::map<int, int> m_prefix;                           // fixed: 0->13, 1->14, 2->15, 3->18
    CSqlBase* m_pSql;                                      // the watcher thread's connection
    MYSQLAUTH m_auth;
    pthread_t m_thread;
    bool m_threadStarted;
};

#endif
