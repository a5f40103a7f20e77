// COstrel: the mid-table builder's driver.
//
// Each pass lists the device directories of the data tree, loads up to two new
// memory files per device into memory tables of the device database
// (OstrelIntake.cpp, OstrelLoad.cpp), converts every loaded memory table into
// its daily, monthly and yearly mid tables inside one transaction
// (OstrelConvert.cpp) and empties it (OstrelEmpty.cpp). All of it runs on the main thread; the embedded
// TourLocalUser runs its own watcher thread. COstrel owns its connection.
#ifndef QELVOR_OSTREL_OSTREL_H
#define QELVOR_OSTREL_OSTREL_H

#include <dirent.h>

#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "common/BookTable.h"
#include "common/LoadRecord.h"
#include "common/MysqlBase.h"
#include "common/dbinfo.h"
#include "ostrel/tourlocaluser.h"

// Sleeps up to `seconds` seconds, one at a time, and returns within a second
// of a stop request (g_nMainRun cleared).
void sleep_i(int seconds);

// The directory-scan filter of a device directory: names containing "dat".
int my_select(const struct dirent* entry);

// The tagged copy of a kind F memory file: its name with ".tag" for its suffix.
std::string TaggedName(const std::string& path);

// Pre-converts a kind F memory file: its records are tagged by
// tour.ParseMemfile into the tagged copy beside it, whose rows are loaded. The
// delivered file stays as it came until they are committed, so a crash before
// the commit leaves it to be tagged again. False (logged, no copy left) when
// the copy could not be made whole.
bool ConvertMemFile(const std::string& path, TourLocalUser& tour);

// After the rows of a kind F file's tagged copy are committed: the copy becomes
// the ".mid" file, and the delivered file at path is kept as ".err" when the
// copy is smaller (records were dropped), removed otherwise. Every step may be
// repeated after a crash. False when path has no tagged copy (it was loaded
// as delivered), true when it was handled here.
bool FinishTaggedMemFile(const std::string& path);

class COstrel {
public:
    COstrel();
    virtual ~COstrel();
    COstrel(const COstrel&) = delete;
    COstrel& operator=(const COstrel&) = delete;

    // --- driver ---
    bool Initialize();
    // The main loop: 1 after a stop, 0 when start-up failed or the database
    // stayed unreachable.
    int Run();
    // One pass over all devices; true when something was loaded and converted.
    bool MakeOstrel();
    bool GetDblist();
    bool GetAuth();
    bool UpdateAuth();
    // 1 Oracle ("oci8" or "oracle"), 0 MySQL.
    int GetDBType();
    bool isFConvert();

    // --- memory file intake ---
    bool GetMemFiles(std::string& device);
    static bool IsLoadFile(const std::string& name);
    static bool IsTableNameConflict(std::list<std::string>& list, std::string& path);
    bool LoadMemFiles();
    static void RemoveOneMemFile(std::string& path, const std::string& ext);
    bool AddToConvert(std::string& path);

    // --- memory table loading ---
    // key "filepath", "dbname" or "tablename"; empty on any failure.
    static std::string GetItemFromName(std::string& file, const char* key);
    bool LoadOneMemFile(std::string& path);
    bool TableExist(std::string& table, std::string db);
    bool CreateOneMemTable(std::string& table, std::string db);
    bool CreateOneExternalMemTable(std::string& table, std::string& db, std::string& path);
    bool ExternalLoadOneMemFile(std::string& table, std::string& db, std::string& path);
    // Whether the file at path (a load list entry) is a kind F file whose rows
    // are loaded from their tagged copy.
    bool IsPreConverted(std::string& path);
    // Points the memory table's external table at source (created when missing).
    bool PointExternalTable(std::string& table, std::string& db, const std::string& source);
    std::string GetXMLFields(const std::string& file, const std::string& xpath,
                             std::pair<std::string, std::string>& prop);
    bool ConvertMemF(const std::string& path);

    // --- conversion ---
    // Converts every queued memory table; false only when a stop was requested.
    bool Convert();
    bool ConvertOneMemTable(std::string& path);
    void CheckOstrel(std::string& name);
    bool IsBadOstrel(std::string& name);

    // Failures of one mid table after which it is skipped (daily and monthly).
    static const int BAD_LIMIT = 100;

private:
    struct MidTable;
    bool EnsureDatabase(const std::string& db);
    // The record of loaded memory files in the device databases (common/LoadRecord.h).
    CLoadRecord Record();
    // Loads the file's rows and adds its record in one transaction (MySQL).
    bool LoadAndRecord(const std::string& load, const std::string& db, const std::string& full);
    // Queues the recorded files that have left their ".dat" name: their rows
    // may have been loaded but not converted when the builder last stopped.
    void QueueUnconverted();
    // Inside the conversion of table: removes the records of its files that
    // have left their ".dat" name (their rows are converted with this commit).
    bool ForgetConverted(const std::string& db, const std::string& table);
    const char* TableConfigPath();
    bool ReadMidTable(class CXmlStream& xml, const std::string& kind, int i, MidTable& mid);
    bool PrepareMidTable(class CXmlStream& xml, MidTable& mid);
    bool FillMidTable(class CXmlStream& xml, MidTable& mid, const std::string& table);
    std::string CityChecksum();
    bool AbortConversion(const std::string& db, const std::string& table);

    // --- emptying converted memory tables (OstrelEmpty.cpp) ---
    // The marks of memory tables whose rows are converted, not yet emptied.
    CBookTable Marks();
    std::string MarkKey(const std::string& db, const std::string& table);
    // Reads the marks left in every device database, once per process; false
    // (logged) while the databases cannot be asked.
    bool FindConvertedMarks();
    // Inside the conversion of table: marks its rows as converted.
    bool MarkConverted(const std::string& db, const std::string& table);
    // Truncates a marked memory table and removes its mark; false (logged, the
    // table stays marked) on failure.
    bool EmptyConverted(const std::string& db, const std::string& table);
    // Whether the memory table still holds rows converted before.
    bool WaitsToBeEmptied(const std::string& db, const std::string& table);
    // Whether rows may be loaded into (or converted from) the memory table:
    // true when it has no mark or was emptied now.
    bool ReadyToFill(const std::string& db, const std::string& table);
    // Whether the file at path must wait: its memory table is marked and
    // could not be emptied now (logged).
    bool WaitsForEmptying(std::string& path);

    std::list<std::string> m_dbList;
    std::list<std::string> m_convertList;
    CSqlBase* m_pSql;
    MYSQLAUTH m_auth;
    std::map<std::string, std::string> m_cityCrc;
    std::string m_curDb;
    std::string m_curDate;
    bool m_bIdle;
    std::map<std::string, int> m_failCount;
    std::list<std::string> m_loadList;
    TourLocalUser m_tourUser;
    bool m_bNoFConvert;
    // "database.table" of the marked memory tables; known once m_marksKnown.
    std::set<std::string> m_unemptied;
    bool m_marksKnown;
};

#endif
