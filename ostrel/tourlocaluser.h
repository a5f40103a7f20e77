// TourLocalUser: which mobile users are local, and each device's city checksum.
//
// A watcher thread (started by init(), joined by WaitExit()) re-reads three
// sources when they change: the local-prefix list (localtour.csv), the device
// state file (the city of each device) and the accfg database's EnterpriseUser
// table. The mid-table builder's main thread tags memory-file records through
// ParseMemfile and takes the city checksums through GetCityCRC.
//
// Locks: m_lockA guards the local-prefix set and the city checksum map, m_lockB
// the enterprise-user map; each is held only for one lookup, copy or swap, and
// never while the other is held. New contents are built outside the locks and
// swapped in whole, so a reader never sees a half-read file. The database
// connection and the change-detection stamps belong to the watcher thread
// (tests drive the same operations from one thread while no watcher runs).
#ifndef QELVOR_OSTREL_TOURLOCALUSER_H
#define QELVOR_OSTREL_TOURLOCALUSER_H

#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "common/MysqlBase.h"
#include "common/dbinfo.h"
#include "common/paths.h"

// Where the component reads its sources; the defaults are the system's files.
struct TourSources {
    std::string prefixList = QELVOR_LOCALTOUR_CSV;  // LOGFILE: local number prefixes
    std::string cityFile = QELVOR_DEVSTATE_INI;     // CITYCRCFILE: device state file
    std::string dbinfo = QELVOR_DBINFO_CONF;        // database configuration
};

class TourLocalUser {
public:
    // Seconds between two cycles of the watcher thread.
    static constexpr int CHECK_PERIOD = 10;
    // The database that holds the EnterpriseUser table.
    static constexpr const char* DBNAME = "accfg";
    // Record tags written by ParseMemfile.
    enum { TAG_VISITOR = 0, TAG_LOCAL = 1, TAG_NO_USER = 2 };
    // Fields of a kind F record before its tag.
    static constexpr size_t RECORD_FIELDS = 11;
    // Longer record lines are dropped as malformed, never held whole.
    static constexpr size_t MAX_RECORD_LINE = 65536;

    explicit TourLocalUser(const TourSources& sources = TourSources());
    // Stops and joins a watcher thread that still runs, then closes the
    // connection.
    ~TourLocalUser();
    TourLocalUser(const TourLocalUser&) = delete;
    TourLocalUser& operator=(const TourLocalUser&) = delete;

    // Starts the watcher thread; 1 whether or not it could be started.
    int init();
    // Joins the watcher thread, which leaves its loop once g_nMainRun is 0.
    void WaitExit();

    // Writes the records of src to dst, each tagged 0 (visiting user), 1 (local
    // user) or 2 (no user); malformed lines are dropped with a log line. 1, or
    // 0 when src or dst could not be opened or dst not written whole.
    int ParseMemfile(std::string src, std::string dst);
    // Copies the database-name to city-checksum map into out; with refresh
    // non-zero re-reads the device state file first. 0.
    int GetCityCRC(std::map<std::string, std::string>& out, int refresh);

    // The eleven-digit number that user_crc (non-zero) stands for.
    std::string GetUserName(unsigned int user_crc);
    // 1 when the first 7 characters of name are a local prefix.
    int isLocalUser(std::string name);
    // Replaces the local-prefix set by the first column of path's rows; 1, or
    // 0 when the file cannot be read (the set is then empty).
    int LoadConfig(std::string path);
    int Update();
    // The table's checksum (MySQL) or row count (Oracle) in accfg; 0 on failure.
    unsigned int GetTableCheckSum(const char* table);
    // Re-reads the enterprise-user map from EnterpriseUser; 1, or 0 on failure
    // (the map is then kept).
    int GetEnterpriseUser();
    // A copy of the enterprise-user map: user checksum -> name.
    std::map<unsigned int, std::string> GetEnterpriseUsers();
    // Opens (on first use) or revives the connection and selects accfg; 0 or -1.
    int OpenDB();
    void CloseDB();
    // 0 when the configured dbtype is "mysql", 1 otherwise.
    int GetDBType();
    // Re-reads the device state file; 0, or -1 when it cannot be loaded (the
    // map is then kept).
    int updateCityCRC();
    std::string GetCRCString(const std::string& text);

private:
    // What a file looked like when last seen; any difference means a change,
    // also one made within the same second.
    struct FileStamp {
        bool valid = false;
        struct timespec mtime = {0, 0};
        off_t size = 0;
        ino_t ino = 0;
        bool operator==(const FileStamp& o) const;
    };

    static void* check_thread(void* self);
    void checkCycle();
    // True (and stamp updated) when path's status differs from stamp; logs a
    // failed stat.
    bool fileChanged(const std::string& path, FileStamp& stamp);
    bool running() const;

    const TourSources m_sources;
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
    std::atomic<bool> m_stop;  // set by the destructor: leave the loop now

    // The watcher thread's change detection.
    unsigned int m_checksum;
    FileStamp m_prefixStamp;
    FileStamp m_cityStamp;
};

#endif
