/*
 * Builds a sandbox for end-to-end tests, starts three daemons against it, drives simulated devices
 * through them and checks the tables that result. Road writes the configuration files, clears
 * earlier state, prepares the database and owns one Daemon per program. Each Daemon is a forked
 * child whose stdout and stderr go to its own file. Configure must run before StartAll, because it
 * picks the port and writes the dbinfo file the daemons read. Send and Fetch open DeviceSession
 * connections to that port, the Wait helpers poll the data tree and logs, and CheckDevice compares
 * query results with counts derived from the Fleet. The destructor stops the daemons and restores
 * the saved dbinfo file.
 */
#include "tests/e2e/road.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/MysqlBase.h"
#include "common/dbinfo.h"
#include "common/paths.h"
#include "common/test_files.h"
#include "tarsk/tarsk.h"

namespace road {

namespace fs = std::filesystem;
using test_files::readFile;

namespace {

const std::string kOutDir = QELVOR_BINARY_DIR "/e2e";
const std::string kDataDir = QELVOR_ROOT "/wendra/log_data";
// One directory per kind is made below kDataDir by writeConfig; KindOf maps upload types onto
// these names.
const char* const kKinds[] = {"accfg", "kpi", "ostrel", "radius", "auth", "realtime", "auth_realtime"};

// Creates the parent directories and truncates the file. The result is the stream state after
// close, so a failed open or write returns false; a directory error only shows up as a failed
// open.
bool writeFile(const std::string& path, const std::string& text)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

// Each search resumes after the inserted text, so a replacement that contains the pattern is not
// matched again. The "/wendra/" to QELVOR_ROOT "/wendra/" rewrite relies on this.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// A shipped configuration file with its data-tree paths moved into the sandbox.
std::string shipped(const std::string& name)
{
    return replaceAll(readFile(QELVOR_SOURCE_DIR "/etc/qelvor/" + name), "/wendra/", QELVOR_ROOT "/wendra/");
}

// The shipped load policies for this road: every policy scans each second
// (the samples wait up to minutes). On Oracle the policies with duplicate-key
// handling (REPLACE, IGNORE) load through an external table and MERGE, which
// keeps the latest file of plain and day tables and accumulates year tables;
// the others append through SQL*Loader. Both Oracle paths are on the road.
std::string policies(Backend backend)
{
    std::istringstream in(shipped("table_policy.ini"));
    std::string line, out;
    while (std::getline(in, line)) {
        // Stripping the CR lets the prefix tests match CRLF files, and every output line ends in a
        // plain "\n".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // rfind with position 0 is a prefix test: only lines that start with the key are
        // rewritten.
        if (line.rfind("thread_check_time", 0) == 0)
            line = "thread_check_time = 1";
        if (backend == Backend::Oracle && line.rfind("db_type", 0) == 0)
            line = "db_type = oracle";
        // Only replace_type lines with a non-blank value after '=' switch to external_load. A
        // blank value stays, so those policies keep the append path.
        if (backend == Backend::Oracle && line.rfind("replace_type", 0) == 0 &&
            line.find_first_not_of(" ", line.find('=') + 1) != std::string::npos)
            line = "replace_type = external_load";
        out += line + "\n";
    }
    return out;
}

// Parses key=value lines, splitting at the first '=' so values may contain '='. Lines without '='
// are skipped, nothing is trimmed, and a repeated key keeps its last value.
std::map<std::string, std::string> readFacts(const std::string& path)
{
    std::map<std::string, std::string> facts;
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

// A TCP port of the loopback interface that is free now, below the ephemeral
// range so that no client connection holds it in TIME-WAIT.
int freePort()
{
    // Up to 200 candidates derived from the pid, all in 20000..31999. For example, pid 1000 at try
    // 0 gives 1000*7919 % 12000 = 11000, so port 31000. The port is only known free when bind
    // succeeds; it is released again at close.
    for (int tries = 0; tries < 200; ++tries) {
        int port = 20000 + static_cast<int>((getpid() * 7919u + tries * 104729u) % 12000u);
        int sock = socket(AF_INET, SOCK_STREAM, 0);
        if (sock < 0)
            return 0;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool free = bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(sock);
        if (free)
            return port;
    }
    return 0;
}

// True once something accepts a TCP connection on the loopback port; StartServer polls this.
bool listening(int port)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(sock);
    return up;
}

bool makeDir(const std::string& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    // chmod sets 0755 whatever the umask is. Any create or chmod error returns false.
    return !ec && chmod(path.c_str(), 0755) == 0;
}

// HH:MM:SS of second s of the day.
std::string clock(int s)
{
    char text[16];
    // Hours wrap modulo 24. For example, s = 90061 gives "01:01:01".
    snprintf(text, sizeof text, "%02d:%02d:%02d", (s / 3600) % 24, (s / 60) % 60, s % 60);
    return text;
}

}  // namespace

std::string KindOf(uint32_t type)
{
    // Types 0 and 1 both map to "accfg"; for example, type 2 is "kpi". Types 8 and above give "",
    // which PathOf then places directly under kDataDir.
    static const char* const byType[8] = {"accfg",  "accfg", "kpi",      "ostrel",
                                          "radius", "auth",  "realtime", "auth_realtime"};
    return type < 8 ? byType[type] : "";
}

// Polls every 50 ms until the deadline and then checks pred once more, so a condition that turns
// true during the last sleep still counts. A zero or negative time means a single check.
bool WaitFor(const std::function<bool()>& pred, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// ---- Daemon

Daemon::Daemon(const std::string& name, const std::string& bin, const std::vector<std::string>& args)
    : m_name(name), m_bin(bin), m_out(kOutDir + "/" + name + ".out"), m_args(args)
{
    std::error_code ec;
    fs::remove(m_out, ec);  // the output of this test run only
}

Daemon::~Daemon()
{
    Stop();
}

bool Daemon::Start(const std::map<std::string, std::string>& env)
{
    // A second Start while the child lives is refused, so m_pid always names at most one child.
    if (Running())
        return false;
    if (!makeDir(kOutDir))
        return false;
    // Arguments and environment are made before fork: the child of a
    // process with threads may only call async-signal-safe functions.
    std::vector<char*> argv;
    // execve needs the program path as argv[0]. The argument pointers point into m_args, whose
    // storage lives as long as the Daemon.
    argv.push_back(const_cast<char*>(m_bin.c_str()));
    for (std::string& a : m_args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> vars;
    // Copies the parent's environment except names that env overrides, then appends the overrides,
    // so each name appears once.
    for (char** e = environ; *e != nullptr; ++e) {
        std::string var = *e;
        if (env.count(var.substr(0, var.find('='))) == 0)
            vars.push_back(var);
    }
    for (const auto& kv : env)
        vars.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(&v[0]);
    envp.push_back(nullptr);
    m_pid = fork();
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        // The child appends to the output file the constructor emptied, so restarts within one
        // test accumulate. Exit 126 means the redirection failed and exit 127 means execve failed;
        // _exit skips the parent's atexit handlers and stdio buffers.
        int fd = open(m_out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Success only means fork worked. An exec failure shows later as the child exiting with 127,
    // which StartServer catches through Running.
    return true;
}

// Collects the child's status into m_status, blocking or not. ECHILD counts as already gone. m_pid
// becomes -1 once no child remains, and the result is true in that case.
bool Daemon::reap(bool block)
{
    if (m_pid <= 0)
        return true;
    pid_t r = waitpid(m_pid, &m_status, block ? 0 : WNOHANG);
    if (r == m_pid || (r < 0 && errno == ECHILD)) {
        m_pid = -1;
        return true;
    }
    return false;
}

bool Daemon::Running()
{
    // Also reaps a child that has exited, which is how m_status gets set for Stop.
    return !reap(false);
}

// Sends SIGTERM and polls for exit. The result is true only for a normal exit with status 0. A
// child still alive at the deadline is killed and counted as failed, and a child that is not
// running also returns false.
bool Daemon::Stop(double seconds)
{
    if (!Running())
        return false;
    kill(m_pid, SIGTERM);
    if (WaitFor([this] { return !Running(); }, seconds))
        return WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
    Kill();
    return false;
}

void Daemon::Kill()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    // SIGKILL cannot be caught, so a blocking wait cannot hang and it leaves no zombie.
    reap(true);
}

std::string Daemon::Output() const
{
    return readFile(m_out);
}

// ---- Road

Road::Road(Backend backend)
    : m_backend(backend),
      m_server("kavrinex", KAVRINEX_BIN, {"-app"}),
      m_loader("dravik", DRAVIK_BIN, {"-app"}),
      m_builder("ostrel", OSTREL_BIN, {"-app"})
{
    // Bits 8..27 come from the pid and the low 8 bits are left for Device. For example, pid
    // 0x12345 gives base 0xE1234500. Test processes whose pids differ in the low 20 bits get
    // different device ids.
    m_devBase = 0xE0000000u | ((static_cast<uint32_t>(getpid()) & 0xFFFFFu) << 8);
}

Road::~Road()
{
    // The daemons stop before the connection drops. The original dbinfo file is written back only
    // when writeConfig saved a non-empty copy.
    StopAll();
    m_db.reset();
    if (!m_savedDbinfo.empty())
        writeFile(QELVOR_DBINFO_CONF, m_savedDbinfo);
}

// Records the message and returns false, so callers can write "return fail(...)" or "ok ||
// fail(...)".
bool Road::fail(const std::string& error)
{
    m_error = error;
    return false;
}

bool Road::Configure()
{
    // Backends other than MySQL, Oracle included, take their server facts from the postgres
    // fixture.
    std::string facts = m_backend == Backend::MySQL ? QELVOR_BINARY_DIR "/mariadb/server.conf"
                                                    : QELVOR_BINARY_DIR "/postgres/server.conf";
    m_facts = readFacts(facts);
    // operator[] yields "" for a missing key, so an absent or empty facts file fails here.
    if (m_facts["user"].empty())
        return fail("no database server: " + facts + " is missing (the CTest fixture starts it)");
    if (m_backend == Backend::Oracle) {
        // The Oracle client layer takes its server from the libpq environment,
        // in the tests as in the daemons (children inherit it).
        for (const char* name : {"PGHOST", "PGPORT", "PGDATABASE"}) {
            // Set in this process so the test's own connection and every forked daemon see the
            // same server. m_env only adds ORACLE_HOME on top.
            if (setenv(name, m_facts[name].c_str(), 1) != 0)
                return fail(std::string("setenv ") + name);
        }
        m_env["ORACLE_HOME"] = QELVOR_BINARY_DIR "/oracle_home";
    }
    if (!writeConfig())
        return false;
    return prepareDatabase();
}

bool Road::writeConfig()
{
    std::error_code ec;
    // Removes the previous run's data tree, logs, locks and state files, so no file or flag from
    // an earlier run reaches the daemons.
    for (const std::string& dir :
         {kDataDir, std::string(QELVOR_LOADER_LOG_DIR), std::string(QELVOR_OSTREL_LOG_DIR),
          std::string(QELVOR_ORACLE_EXTERNAL_DIR)})
        fs::remove_all(dir, ec);
    for (const char* file : {QELVOR_KAVRINEX_ERR_LOG, QELVOR_DEVSTATE_INI, QELVOR_DRAVIK_LOCK,
                             QELVOR_OSTREL_LOCK, QELVOR_MEM_TABLE_FLAG})
        fs::remove(file, ec);
    // The database servers read the data tree as their own users.
    for (const std::string& dir :
         {std::string(QELVOR_ROOT "/wendra"), kDataDir, std::string(QELVOR_ORACLE_EXTERNAL_DIR),
          std::string(QELVOR_ROOT "/log")}) {
        if (!makeDir(dir))
            return fail("cannot make " + dir);
    }
    for (const char* kind : kKinds) {
        if (!makeDir(kDataDir + "/" + kind))
            return fail(std::string("cannot make the kind directory ") + kind);
    }

    // The same port is written to the synctable ini below and is used by StartServer, Send and
    // Fetch.
    m_port = freePort();
    if (m_port == 0)
        return fail("no free port");
    // Saved only on the first call, so a second Configure does not save the sandbox's own dbinfo
    // as the original.
    if (m_savedDbinfo.empty())
        m_savedDbinfo = readFile(QELVOR_DBINFO_CONF);
    std::string dbinfo;
    // A key missing from the facts is written as "key=" with an empty value.
    for (const char* key : {"host", "port", "user", "password", "dbname0", "dbtype", "set_password"})
        dbinfo += std::string(key) + "=" + m_facts[key] + "\n";
    // The && chain stops at the first write that fails.
    bool ok = writeFile(QELVOR_DBINFO_CONF, dbinfo) &&
              writeFile(QELVOR_SYNCTABLE_INI, "[config]\r\nport = " + std::to_string(m_port) + "\r\n") &&
              writeFile(QELVOR_SYNCPWD_INI, "[config]\r\nsync_pwd = " + m_password + "\r\n") &&
              writeFile(QELVOR_ETC_DIR + std::string(FetchName()), FetchContent()) &&
              writeFile(QELVOR_TABLE_POLICY_INI, policies(m_backend));
    for (const char* name : {"wendra.xml", "oracle_wendra.xml", "sqlldr_ctl.xml", "localtour.csv"})
        ok = ok && writeFile(QELVOR_ETC_DIR + std::string(name), shipped(name));
    return ok || fail("cannot write the sandbox configuration below " QELVOR_ROOT);
}

bool Road::connect()
{
    if (m_backend == Backend::MySQL) {
        // MySQL connects with the policy read from the fixture's server.conf; other backends use
        // CTarsk with the fixture's user and password. Any earlier connection is replaced.
        CDBPolicy policy((QELVOR_BINARY_DIR "/mariadb/server.conf"));
        m_db.reset(new CMysqlBase(policy.getDBPolicy(), CMysqlBase::LOADER));
    } else {
        m_db.reset(new CTarsk(m_facts["user"], m_facts["password"]));
    }
    if (m_db->connectDB() != 0)
        return fail("cannot connect to the database: " + m_db->getLastError());
    return true;
}

bool Road::prepareDatabase()
{
    if (!connect())
        return false;
    // Oracle skips the accfg script entirely.
    if (m_backend == Backend::Oracle)
        return true;
    // The web application's accfg database, which the builder's tour-user
    // watcher reads.
    std::istringstream script(readFile(QELVOR_SOURCE_DIR "/ostrel/accfg.sql"));
    std::string statement, line;
    while (std::getline(script, line)) {
        // A statement ends at the first line containing ';'. Text from that ';' on is dropped,
        // whole-line "--" comments are skipped, and text after the last ';' is never run.
        if (line.rfind("--", 0) == 0)
            continue;
        statement += line + "\n";
        if (line.find(';') != std::string::npos) {
            statement.erase(statement.find(';'));
            if (m_db->executeSQL(statement.c_str(), 0) != 0)
                return fail("accfg.sql: " + m_db->getLastError());
            statement.clear();
        }
    }
    return true;
}

bool Road::StartServer()
{
    if (!m_server.Start(m_env))
        return fail("cannot start kavrinex");
    // Stops waiting when the daemon listens or exits. The second Running check separates those
    // cases, and the daemon's output is put into the error.
    if (!WaitFor([this] { return !m_server.Running() || listening(m_port); }, 30) || !m_server.Running())
        return fail("kavrinex does not listen on port " + std::to_string(m_port) + ":\n" + m_server.Output());
    return true;
}

bool Road::StartAll()
{
    // The order is server, loader, builder, and it stops at the first failure. Daemons already
    // started keep running until StopAll or the destructor.
    return StartServer() && (StartLoader() || fail("cannot start dravik")) &&
           (StartBuilder() || fail("cannot start ostrel"));
}

bool Road::StopAll()
{
    bool ok = true;
    // Every daemon gets its stop attempt even after one fails; m_error keeps the last failure.
    for (Daemon* d : {&m_server, &m_loader, &m_builder}) {
        if (d->Running() && !d->Stop())
            ok = fail(d->Name() + " did not end cleanly on SIGTERM");
    }
    return ok;
}

uint32_t Road::Device(int index) const
{
    // Only the low 8 bits of index count: Device(256) equals Device(0), and Device(3) is base + 3,
    // for example 0xE1234503.
    return m_devBase + static_cast<uint32_t>(index & 0xFF);
}

std::string Road::DevText(uint32_t dev)
{
    char text[16];
    // Eight uppercase, zero-padded hex digits, such as "E1234503".
    snprintf(text, sizeof text, "%08X", dev);
    return text;
}

DeviceIdentity Road::Identity(uint32_t dev) const
{
    static const char* const cities[] = {"Lyon", "Oslo", "Hangzhou", "Porto"};
    DeviceIdentity id;
    id.dev_id = dev;
    id.dev_name = "ac-" + DevText(dev);
    id.local_ip = "10.0." + std::to_string((dev >> 8) & 0xFF) + "." + std::to_string(dev & 0xFF);
    id.city = cities[dev % 4];
    id.sync_pwd = m_password;
    return id;
}

std::vector<UploadOutcome> Road::Send(uint32_t dev, const std::vector<Upload>& files, std::string* error)
{
    // Pre-filled with Failed, so a refused session leaves every outcome Failed.
    std::vector<UploadOutcome> outcomes(files.size(), UploadOutcome::Failed);
    DeviceSession session;
    if (session.Connect("127.0.0.1", m_port, 30) != 0 ||
        session.Authenticate(Identity(dev)) != AUTH_ACCEPTED) {
        if (error)
            *error = "session of " + DevText(dev) + ": " + session.LastError();
        return outcomes;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        outcomes[i] = session.UploadData(files[i].data, files[i].name, files[i].type);
        // The first Failed upload ends the session; later files keep Failed, and Finish is not
        // called.
        if (outcomes[i] == UploadOutcome::Failed) {
            if (error)
                *error = "upload of " + files[i].name + ": " + session.LastError();
            return outcomes;
        }
    }
    session.Finish();
    return outcomes;
}

FetchOutcome Road::Fetch(uint32_t dev, const std::string& name, std::string* data, std::string* error)
{
    DeviceSession session;
    // Cleared before connecting, so any failure leaves data empty or holding only the chunks
    // received.
    data->clear();
    if (session.Connect("127.0.0.1", m_port, 30) != 0 ||
        session.Authenticate(Identity(dev)) != AUTH_ACCEPTED) {
        if (error)
            *error = "session of " + DevText(dev) + ": " + session.LastError();
        return FetchOutcome::Failed;
    }
    // Every chunk is appended in arrival order, and the callback returns true for each one.
    FetchOutcome outcome = session.FetchFile(name, "", [data](const char* p, size_t n) {
        data->append(p, n);
        return true;
    });
    if (outcome == FetchOutcome::Failed && error)
        *error = "fetch of " + name + ": " + session.LastError();
    session.Finish();
    return outcome;
}

std::string Road::FetchContent() const
{
    std::string text = "ssid,portal,enabled\r\n";
    for (int i = 1; i <= 3000; ++i)
        text += "hotspot-" + std::to_string(i) + ",http://portal.example/" + std::to_string(i * 7) + ",1\r\n";
    return text;
}

std::string Road::PathOf(const Upload& file, const std::string& suffix)
{
    // kDataDir/kind/DEVTEXT/name plus suffix; the suffix names the file's processing state.
    return kDataDir + "/" + KindOf(file.type) + "/" + DevText(file.dev) + "/" + file.name + suffix;
}

std::string Road::StateOf(const Upload& file)
{
    std::string state;
    // Existing suffixes are joined with '+' in this fixed order, for example ".dat+.err". The
    // result is "" when none exists.
    for (const char* suffix : {".rcving", ".dat", ".tmp", ".mid", ".err"}) {
        if (access(PathOf(file, suffix).c_str(), F_OK) == 0)
            state += (state.empty() ? "" : "+") + std::string(suffix);
    }
    return state;
}

std::vector<std::string> Road::DataFiles()
{
    std::vector<std::string> files;
    std::error_code ec;
    // Paths are relative to kDataDir and sorted. A missing tree or an iteration error ends the
    // walk with what was collected.
    for (auto it = fs::recursive_directory_iterator(kDataDir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file())
            files.push_back(it->path().string().substr(kDataDir.size() + 1));
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool Road::WaitHandled(const std::vector<Upload>& files, double seconds)
{
    return WaitFor(
        [&] {
            for (const Upload& f : files) {
                std::string state = StateOf(f);
                // A file counts as handled only when exactly one state file exists: ".mid" for
                // memory files, ".tmp" for others, or ".err". An empty list succeeds at once.
                std::string final = f.type == kTypeMemory ? ".mid" : ".tmp";
                if (state != final && state != ".err")
                    return false;
            }
            return true;
        },
        seconds);
}

bool Road::WaitQuiet(double seconds)
{
    // Both phases share one deadline; left() can go negative, and WaitFor then checks once.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto left = [&] { return std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count(); };
    auto pending = [] {
        for (const std::string& f : DataFiles()) {
            size_t dot = f.rfind('.');
            std::string suffix = dot == std::string::npos ? "" : f.substr(dot);
            // A ".dat" or ".rcving" file anywhere in the tree means work is still pending.
            if (suffix == ".dat" || suffix == ".rcving")
                return true;
        }
        return false;
    };
    const std::string idle = "no file to load";
    auto idlePasses = [&] {
        std::string log = BuilderLog();
        size_t n = 0;
        for (size_t at = log.find(idle); at != std::string::npos; at = log.find(idle, at + 1))
            ++n;
        return n;
    };
    if (!WaitFor([&] { return !pending(); }, left()))
        return fail("files still wait in the data tree");
    // After the tree is empty, a new "no file to load" line in the builder log shows that the
    // builder finished a further pass with nothing left.
    size_t passes = idlePasses();
    return WaitFor([&] { return idlePasses() > passes; }, left()) || fail("the builder did not come to rest");
}

int Road::Query(const std::string& sql, Rows* rows)
{
    rows->clear();
    // Connects lazily and reconnects a dead connection. rows is cleared first, so every failure
    // returns -1 with rows empty and the reason in m_error.
    if (!m_db && !connect())
        return -1;
    if (!m_db->isDBAlive() && m_db->reconnectDB() != 0) {
        m_error = "reconnect: " + m_db->getLastError();
        return -1;
    }
    if (m_backend == Backend::Oracle)
        m_db->executeSQL("rollback", 0);  // a fresh snapshot for each query
    if (m_db->fetchRecordSet(sql.c_str(), *rows) != 0) {
        m_error = m_db->getLastError();
        return -1;
    }
    return 0;
}

std::string Road::Value(const std::string& sql)
{
    Rows rows;
    // Marker strings start with '<', so they can never equal an expected count and they show in
    // CheckDevice's messages.
    if (Query(sql, &rows) != 0)
        return "<error>" + m_error;
    if (rows.empty())
        return "<none>";
    auto v = rows[0].find("V");
    return v == rows[0].end() ? "<no column V>" : v->second;
}

bool Road::Database(const std::string& action)
{
    if (m_backend != Backend::MySQL)
        return fail("only the MySQL road runs its server through scripts/mariadb");
    // The paths are single-quoted for the shell; action goes in unquoted. Output is appended to
    // mariadb.out next to the daemons' output.
    std::string command = "'" QELVOR_SOURCE_DIR "/scripts/mariadb' " + action +
                          " '" QELVOR_BINARY_DIR "/mariadb' >>'" + kOutDir + "/mariadb.out' 2>&1";
    int status = system(command.c_str());
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) || fail("scripts/mariadb " + action + " failed");
}

std::string Road::LoaderLog()
{
    // The log directory constant is joined directly to today's date and ".log", with no separator
    // added.
    return readFile(QELVOR_LOADER_LOG_DIR + test_files::today() + ".log");
}

std::string Road::BuilderLog()
{
    return readFile(QELVOR_OSTREL_LOG_DIR + test_files::today() + ".log");
}

std::string Road::ServerErrLog()
{
    return readFile(QELVOR_KAVRINEX_ERR_LOG);
}

std::string Road::SanitizerFindings() const
{
    std::string findings;
    for (const Daemon* d : {&m_server, &m_loader, &m_builder}) {
        std::string out = d->Output();
        // For each daemon and marker, only the first occurrence is reported, with up to 2000
        // characters of context.
        for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
            size_t at = out.find(mark);
            if (at != std::string::npos)
                findings += d->Name() + ": " + out.substr(at, 2000) + "\n";
        }
    }
    return findings;
}

std::string Road::Diagnostics()
{
    auto tail = [](const std::string& text) {
        // Keeps the last 6000 characters, where the latest errors are.
        return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
    };
    std::string out = "---- data tree\n";
    for (const std::string& f : DataFiles())
        out += f + "\n";
    out += "---- kavrinex error log\n" + tail(ServerErrLog());
    out += "---- dravik output\n" + tail(m_loader.Output()) + "---- dravik log\n" + tail(LoaderLog());
    out += "---- ostrel output\n" + tail(m_builder.Output()) + "---- ostrel log\n" + tail(BuilderLog());
    return out;
}

// ---- sample data

std::string KpiRows(uint32_t dev, const std::string& date, int tag, int n)
{
    std::string text;
    // Times start at hour tag and advance one second per row. For example, tag 2 and row 5 give
    // "02:00:05"; the AP names repeat every 40 rows.
    for (int i = 0; i < n; ++i)
        text += Tab({Road::DevText(dev), date + " " + clock(tag * 3600 + i), "ap-" + std::to_string(i % 40),
                     std::to_string((i * 37 + tag) % 100000), std::to_string(i % 97)});
    return text;
}

std::string RadiusRows(uint32_t dev, const std::string& date, int tag, int n)
{
    std::string text;
    // The session id combines device, tag and row, so it is unique for each device and tag.
    for (int i = 0; i < n; ++i)
        text +=
            Tab({"s-" + Road::DevText(dev) + "-" + std::to_string(tag) + "-" + std::to_string(i),
                 "user" + std::to_string(i % 300), Mac(dev, i), "10.1.0." + std::to_string(i % 250 + 1),
                 date + " " + clock(tag * 3600 + i), std::to_string(60 + i % 3600), std::to_string(i * 131),
                 std::to_string(i * 977), i % 2 ? "User-Request" : "Idle-Timeout"});
    return text;
}

std::string AuthRows(uint32_t dev, const std::string& date, int tag, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += Tab({date + " " + clock(tag * 3600 + i), "user" + std::to_string(i % 300), Mac(dev, i),
                     "ap-" + std::to_string(i % 40), i % 3 ? "portal" : "dot1x", i % 5 ? "1" : "0"});
    return text;
}

std::string MemoryRows(uint32_t dev, char kind, int tag, int n)
{
    std::string d = Road::DevText(dev), text;
    for (int i = 0; i < n; ++i) {
        // k keeps client MACs of different tags apart while i stays below 100000. Kind 'F' and 'A'
        // have their own layouts, and any other kind gets the third layout.
        int k = tag * 100000 + i;
        if (kind == 'F') {
            // Every tenth session without a user, every third of a local number.
            std::string crc = i % 10 == 0  ? "0"
                              : i % 3 == 0 ? std::to_string(805710000 + i % 500)
                                           : std::to_string(123450000 + i % 700);
            text += Tab({d, crc, Mac(dev, k), Mac(0xA0, i % 16), "guest", std::to_string(8 + i % 12),
                         std::to_string(30 + i * 7 % 3600), std::to_string(i * 131 % 100000),
                         std::to_string(i * 977 % 1000000), std::to_string(1 + i % 3),
                         i % 2 ? "android" : "ios"});
        } else if (kind == 'A') {
            text += Tab({d, Mac(0xA0, i % 16), std::to_string(i % 2), std::to_string(i % 2 ? 36 : 6),
                         std::to_string(i % 30), std::to_string(i * 11), std::to_string(i * 13),
                         std::to_string(i % 100)});
        } else {
            text += Tab({d, Mac(dev, k), Mac(0xA0, i % 16), std::to_string(1 + i % 3), i % 4 ? "0" : "7",
                         std::to_string(20 + i % 900), std::to_string(i % 24)});
        }
    }
    return text;
}

}  // namespace road

namespace road {

std::string Tab(const std::vector<std::string>& fields)
{
    std::string line;
    for (const std::string& f : fields)
        line += (line.empty() ? "" : "\t") + f;
    return line + "\n";
}

std::string Mac(uint32_t a, uint32_t b)
{
    char text[32];
    // Uses the low two bytes of a and the low three bytes of b. For example, Mac(0xA0, 5) is
    // "02:00:A0:00:00:05".
    snprintf(text, sizeof text, "02:%02X:%02X:%02X:%02X:%02X", (a >> 8) & 0xFF, a & 0xFF, (b >> 16) & 0xFF,
             (b >> 8) & 0xFF, b & 0xFF);
    return text;
}

std::vector<Upload> DeviceFiles(uint32_t dev, const Fleet& fleet)
{
    const std::string d = Road::DevText(dev), date = "2026-12-12";
    auto file = [&](uint32_t type, const std::string& table, const std::string& time, std::string data) {
        Upload u;
        u.dev = dev;
        u.type = type;
        u.name = d + "-" + table + "-20261212-" + time;
        u.data = std::move(data);
        return u;
    };
    // Seven uploads per device. The two KPI files use tags 1 and 2, so their rows differ in time,
    // which is why CheckDevice expects 2 * rows KPI rows, all distinct.
    return {
        file(kTypeKpi, "apkpi", "100000", KpiRows(dev, date, 1, fleet.rows)),
        file(kTypeKpi, "apkpi", "110000", KpiRows(dev, date, 2, fleet.rows)),
        file(kTypeRadius, "radius_acct", "100000", RadiusRows(dev, date, 1, fleet.rows)),
        file(kTypeAuth, "auth_log", "100000", AuthRows(dev, date, 1, fleet.rows)),
        file(kTypeMemory, "MEM_2026121210001F", "100000", MemoryRows(dev, 'F', 1, fleet.memory)),
        file(kTypeMemory, "MEM_2026121210001A", "100000", MemoryRows(dev, 'A', 1, fleet.memory)),
        file(kTypeMemory, "MEM_2026121210001B", "100000", MemoryRows(dev, 'B', 1, fleet.memory)),
    };
}

std::vector<std::string> CheckDevice(Road& road, uint32_t dev, const Fleet& fleet)
{
    // Each device has its own database, "WLAN_" plus DevText. The monthly tables are shared in
    // WLAN_TUNE and are filtered by dev_id.
    const std::string db = "WLAN_" + Road::DevText(dev), d = Road::DevText(dev);
    const std::string rows = std::to_string(fleet.rows), memory = std::to_string(fleet.memory);
    struct Check {
        std::string what, sql, expected;
    } checks[] = {
        {"KPI rows", "select count(*) as V from " + db + ".apkpi", std::to_string(2 * fleet.rows)},
        {"distinct KPI rows",
         "select count(*) as V from (select distinct rec_time, ap_name from " + db + ".apkpi) k",
         std::to_string(2 * fleet.rows)},
        {"RADIUS rows", "select count(*) as V from " + db + ".radius_acct1Y2026", rows},
        {"authentication rows", "select count(*) as V from " + db + ".auth_log", rows},
        {"sessions in the daily user table", "select sum(sessions) as V from " + db + ".MIDFU_1D20261212",
         memory},
        {"samples in the daily AP table", "select sum(samples) as V from " + db + ".MIDAP_1D20261212",
         memory},
        {"attempts in the daily authentication table",
         "select sum(attempts) as V from " + db + ".MIDAU_1D20261212", memory},
        {"sessions in the monthly user table",
         "select sessions as V from WLAN_TUNE.MIDFU_1M202612 where dev_id = '" + d + "'", memory},
        {"samples in the monthly AP table",
         "select samples as V from WLAN_TUNE.MIDAP_1M202612 where dev_id = '" + d + "'", memory},
        {"attempts in the monthly authentication table",
         "select attempts as V from WLAN_TUNE.MIDAU_1M202612 where dev_id = '" + d + "'", memory},
    };
    std::vector<std::string> differences;
    // Returns one message per check whose value differs; an empty list means the device matched
    // the Fleet.
    for (const Check& c : checks) {
        std::string got = road.Value(c.sql);
        if (got != c.expected)
            differences.push_back(d + ": " + c.what + " " + got + ", expected " + c.expected);
    }
    return differences;
}

}  // namespace road
