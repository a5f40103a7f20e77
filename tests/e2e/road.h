// The whole road of an upload as a site runs it, for the end-to-end tests: the
// sandbox configuration written from the shipped samples in etc/qelvor/, the
// three daemons (kavrinex, dravik, ostrel) started as processes in the
// foreground, devices driven through the device client library, and the
// databases queried where the loader and the builder put the rows.
//
// The MySQL road runs on the private MariaDB of the CTest fixture "mariadb",
// the Oracle road on the private PostgreSQL of the fixture "postgres" behind
// libtarsk's Oracle client layer. Tests that use a Road take the "sandbox" lock:
// the daemons' fixed paths all lie below the one sandbox root.
//
// Only for test programs: they define QELVOR_SOURCE_DIR, QELVOR_BINARY_DIR,
// KAVRINEX_BIN, DRAVIK_BIN and OSTREL_BIN.
#ifndef QELVOR_TESTS_E2E_ROAD_H
#define QELVOR_TESTS_E2E_ROAD_H

#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/device_client.h"

class CSqlBase;

namespace road {

enum class Backend { MySQL, Oracle };

typedef std::vector<std::map<std::string, std::string> > Rows;

// File types of the sync protocol as the server files them (kind directory).
enum FileType : uint32_t {
    kTypeKpi = 2,     // kpi
    kTypeMemory = 3,  // ostrel
    kTypeRadius = 4,  // radius
    kTypeAuth = 5,    // auth
};

// The kind directory of a file type ("kpi"), empty for an unknown type.
std::string KindOf(uint32_t type);

// Polls pred every 50 ms for up to seconds; true once it held.
bool WaitFor(const std::function<bool()>& pred, double seconds);

// One daemon run in the foreground ("-app") as a child process. Its standard
// output and error go to <build>/e2e/<name>.out, begun afresh for each Daemon
// object and appended to across its restarts.
class Daemon {
public:
    Daemon(const std::string& name, const std::string& bin, const std::vector<std::string>& args);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Starts the program with these variables added to the environment.
    bool Start(const std::map<std::string, std::string>& env = {});
    // SIGTERM and wait; SIGKILL after seconds. True when it ended on SIGTERM
    // alone with status 0.
    bool Stop(double seconds = 30);
    // SIGKILL, and the process reaped.
    void Kill();
    // False once the process has ended (it is reaped then).
    bool Running();
    pid_t Pid() const { return m_pid; }
    // The wait status of the process that ended last (-1 before any ended).
    int Status() const { return m_status; }
    const std::string& Name() const { return m_name; }
    // Everything the program printed in this test run.
    std::string Output() const;

private:
    bool reap(bool block);

    std::string m_name, m_bin, m_out;
    std::vector<std::string> m_args;
    std::map<std::string, std::string> m_env;
    pid_t m_pid = -1;
    int m_status = -1;
};

// A file as a device uploads it: the name without ".dat" (the server adds it).
struct Upload {
    uint32_t dev = 0;
    uint32_t type = 0;
    std::string name;
    std::string data;
};

class Road {
public:
    explicit Road(Backend backend);
    ~Road();  // stops the daemons, puts the database configuration back
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;

    Backend GetBackend() const { return m_backend; }
    // Why the last step that returned false failed.
    const std::string& Error() const { return m_error; }

    // Writes the sandbox configuration from etc/qelvor/ (free port, sync
    // password, dbinfo.conf of the fixture's server, load policies that scan
    // every second, schemas, templates, local prefixes, a file that devices
    // fetch) and clears the data tree, the logs and the locks of earlier runs.
    bool Configure();
    // Starts kavrinex (and waits until it listens), dravik and ostrel.
    bool StartAll();
    bool StartServer();
    bool StartLoader() { return m_loader.Start(m_env); }
    bool StartBuilder() { return m_builder.Start(m_env); }
    // Stops the three daemons; true when each ended cleanly.
    bool StopAll();

    Daemon& Server() { return m_server; }
    Daemon& Loader() { return m_loader; }
    Daemon& Builder() { return m_builder; }
    int Port() const { return m_port; }
    const std::string& Password() const { return m_password; }

    // Device ids unique to this process: Device(0), Device(1), ... (up to 255).
    uint32_t Device(int index) const;
    static std::string DevText(uint32_t dev);
    DeviceIdentity Identity(uint32_t dev) const;

    // One device session: connect, authenticate, upload the files in order,
    // finish. The outcome of each file; Failed for every file when the session
    // could not be opened, and for the files after one that failed (error
    // says why).
    std::vector<UploadOutcome> Send(uint32_t dev, const std::vector<Upload>& files,
                                    std::string* error = nullptr);
    // One session that fetches a configuration file into data.
    FetchOutcome Fetch(uint32_t dev, const std::string& name, std::string* data,
                       std::string* error = nullptr);
    // The name and content of the configuration file that Configure wrote.
    static const char* FetchName() { return "wlan_hotspot.csv"; }
    std::string FetchContent() const;

    // Path of an upload in the data tree with the given suffix (".dat", ".tmp").
    static std::string PathOf(const Upload& file, const std::string& suffix);
    // The suffix under which the upload stands now: ".rcving", ".dat", ".tmp",
    // ".mid" or ".err"; empty when it is not there (several: joined with "+").
    static std::string StateOf(const Upload& file);
    // Every file in the data tree (kind/device/name), sorted.
    static std::vector<std::string> DataFiles();

    // Waits until each upload stands under its final name (".tmp" for loaded
    // kinds, ".mid" for memory files) or ".err". False after seconds.
    bool WaitHandled(const std::vector<Upload>& files, double seconds);

    // Waits until the data tree holds no ".rcving" or ".dat" file and the
    // builder has since gone through one pass that found nothing to do: the
    // road is at rest. False after seconds.
    bool WaitQuiet(double seconds);

    // Queries the fixture's server as its administrator user. 0, or -1 with
    // the server's error in Error().
    int Query(const std::string& sql, Rows* rows);
    // Column V of the first row of sql ("select ... as V ..."): "<none>"
    // without rows, "<error>..." on failure.
    std::string Value(const std::string& sql);
    // Runs scripts/mariadb with action ("stop", "restart") on the fixture's
    // server (MySQL road only); true on success. The harness reconnects.
    bool Database(const std::string& action);

    // The daily logs of the loader and the builder, the server's error log.
    static std::string LoaderLog();
    static std::string BuilderLog();
    static std::string ServerErrLog();
    // Sanitizer reports in the outputs of the daemons (empty when none).
    std::string SanitizerFindings() const;
    // The outputs and logs of the daemons, for a failure message.
    std::string Diagnostics();

private:
    bool fail(const std::string& error);
    bool writeConfig();
    bool prepareDatabase();
    bool connect();

    Backend m_backend;
    std::string m_error;
    std::string m_password = "e2e-sync-pwd";
    std::string m_savedDbinfo;
    std::map<std::string, std::string> m_facts;  // the fixture's server.conf
    std::map<std::string, std::string> m_env;    // added to the daemons' environment
    int m_port = 0;
    uint32_t m_devBase = 0;
    std::unique_ptr<CSqlBase> m_db;
    Daemon m_server, m_loader, m_builder;
};

// The files of one device on the road, all of the day 2026-12-12: two KPI
// files, one RADIUS file, one authentication file (rows each), and memory files
// of kinds F, A and B (memory records each).
struct Fleet {
    int rows = 200;
    int memory = 100;
};
std::vector<Upload> DeviceFiles(uint32_t dev, const Fleet& fleet);

// Compares what the databases hold for a device with what DeviceFiles sent:
// every row once in its loaded table, every memory record counted in the
// daily and monthly mid tables. One line per difference; empty when all hold.
std::vector<std::string> CheckDevice(Road& road, uint32_t dev, const Fleet& fleet);

// One tab-separated record line of the fields.
std::string Tab(const std::vector<std::string>& fields);
// A locally administered MAC address 02:aa:aa:bb:bb:bb from the low 16 bits of
// a and the low 24 bits of b.
std::string Mac(uint32_t a, uint32_t b);

// Sample data files of a device, tab-separated, one record per line, every
// record unique (tag and n make the keys). date is YYYY-MM-DD.
std::string KpiRows(uint32_t dev, const std::string& date, int tag, int n);
std::string RadiusRows(uint32_t dev, const std::string& date, int tag, int n);
std::string AuthRows(uint32_t dev, const std::string& date, int tag, int n);
// Memory records of kind F (user sessions), A (access-point load samples) and
// B (authentication attempts).
std::string MemoryRows(uint32_t dev, char kind, int tag, int n);

}  // namespace road

#endif
