// The whole road under load: DEVICES devices upload KPI files and memory files
// (kinds F, A, B) through kavrinex for SECONDS seconds, dravik loads the KPI
// files and ostrel loads and converts the memory files, all three as processes
// with the shipped policies and schemas (tests/e2e/road.h: every policy scans
// each second). Reports:
//   - rows per second that reach the tables: rows counted in the device
//     databases (apkpi) and records counted in the monthly mid tables at the
//     end, over the span from the first upload to the moment the last of them
//     was queryable;
//   - the delay from each file's confirmation to its device (the last chunk
//     and the publication acknowledged) until its rows are queryable: a KPI
//     file when its ".tmp" name appears (the load statement has committed), a
//     memory file when the monthly mid table of its device and kind counts its
//     records; median and 99th percentile;
//   - the floor: the same files loaded afterwards by "load data infile" on one
//     connection, then on CLIENTS connections in parallel, from empty tables.
//
// Run it through the script, which starts and stops the private MariaDB:
//   bench/road_bench [BUILD_DIR]
// Settings (environment): DEVICES (50), ROWS per KPI file (10000), MEMORY
// records per memory file (10000), SECONDS (60), PAUSE seconds between the
// rounds of a device (0: back to back), CLIENTS of the parallel floor ("2"),
// DRAIN seconds allowed for the backlog after the uploads (900), REPEAT runs of
// each floor, the best kept (1), DEVICE_NICE of the device threads (19),
// DETAIL: a file to write one line per uploaded file to (its times), PREPACK
// (1: each device packs its files once before the start and sends those
// blocks in every round; 0: every chunk is packed as it is sent), BACKLOG:
// the most files confirmed and not yet loaded before a device waits (100),
// FLOOR (0: the road alone, e.g. for a profile of its statements), KINDS:
// the files of one round, K for a KPI file and F, A, B for the memory kinds
// ("KFAB"; "KF": as many KPI rows as memory records).
//
// Back to back (PAUSE=0), the devices keep the road saturated while the
// backlog stays bounded: the rows per second are the road's capacity, and
// the delays are mostly the backlog's. The delays the road gives at a load it
// keeps up with come from a paced run, e.g. PAUSE=20 (each device one round
// every 20 s, 100,000 rows/s offered by 50 devices).
//
// Real devices pack (LZMA) and encipher their chunks on their own processors;
// here that would take most of the host's CPU (about 15 us per row, against a
// few for the whole server side). So by default each device packs its four
// files once, before the clock starts, and every round sends those same
// blocks under new names: the server still checks, deciphers and unpacks
// every chunk. The device threads also run at the lowest priority, so that
// they take only the CPU the server side leaves over.
#include "common/MysqlBase.h"
#include "common/dbinfo.h"
#include "common/paths.h"
#include "common/test_files.h"
#include "kavrinex/chunk.h"
#include "kavrinex/ipc.h"
#include "tests/e2e/road.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using road::Road;
typedef std::chrono::steady_clock Clock;

const Clock::time_point kEpoch = Clock::now();
const std::string kDataDir = QELVOR_ROOT "/wendra/log_data";
const std::string kMemoryTable = "MEM_2026121210001";  // + kind letter
const char kKinds[] = "KFAB";                          // K: a KPI file

double now()
{
    return std::chrono::duration<double>(Clock::now() - kEpoch).count();
}

int setting(const char* name, int fallback)
{
    const char* text = getenv(name);
    return text != nullptr && *text != '\0' ? atoi(text) : fallback;
}

struct Settings {
    int devices = setting("DEVICES", 50);
    int rows = setting("ROWS", 10000);
    int memory = setting("MEMORY", 10000);
    int seconds = setting("SECONDS", 60);
    int pause = setting("PAUSE", 0);
    int drain = setting("DRAIN", 900);
    int repeat = std::max(1, setting("REPEAT", 1));
    int nice = setting("DEVICE_NICE", 19);
    bool prepack = setting("PREPACK", 1) != 0;
    int backlog = setting("BACKLOG", 100);
    bool floor = setting("FLOOR", 1) != 0;
    std::string kinds = getenv("KINDS") != nullptr ? getenv("KINDS") : kKinds;
    std::vector<int> clients;
    Settings()
    {
        std::istringstream in(getenv("CLIENTS") != nullptr ? getenv("CLIENTS") : "2");
        for (int n; in >> n;)
            clients.push_back(n);
    }
};

// One file a device had confirmed, and when its rows became queryable.
struct Sent {
    uint32_t dev = 0;
    char kind = 'K';
    std::string name;  // without ".dat"
    int rows = 0;
    int round = 0;  // the first round makes the device's databases and tables
    double start = 0, confirmed = 0;
    double handled = -1;    // its ".tmp" or ".mid" name seen
    double queryable = -1;  // its rows in the table (KPI) or mid table (memory)
};

// The monthly mid table of a memory kind and its column that counts records.
struct MidCount {
    char kind;
    const char* table;
    const char* column;
};
const MidCount kMidCounts[] = {{'F', "MIDFU_1M202612", "sessions"},
                               {'A', "MIDAP_1M202612", "samples"},
                               {'B', "MIDAU_1M202612", "attempts"}};

std::string kindDir(char kind)
{
    return kind == 'K' ? "kpi" : "ostrel";
}

// The upload name of a device's file of one kind in one round (without ".dat").
std::string fileName(uint32_t dev, char kind, int round)
{
    char time[16];
    snprintf(time, sizeof time, "%06d", round);
    return Road::DevText(dev) + "-" + (kind == 'K' ? std::string("apkpi") : kMemoryTable + kind) +
           "-20261212-" + time;
}

// Files confirmed to the devices and files the watcher saw loaded: a device
// waits while the difference reaches the backlog limit.
struct Flow {
    std::atomic<long> confirmed{0};
    std::atomic<long> handled{0};
};

// A file as the chunk blocks a device sends for it, packed and enciphered.
typedef std::vector<std::vector<char> > Packed;

Packed pack(const std::string& data)
{
    CBufferEncode cipher;
    cipher.InitKey(kBufferCipherKey);
    std::vector<char> block(kMaxBlockSize), work(kLzmaWorkSize);
    Packed blocks;
    for (size_t done = 0;;) {
        ChunkPortion portion = NextChunkPortion(data.size() - done);
        memcpy(block.data() + kFileDataOffset, data.data() + done, portion.len);
        int len = EncodeChunk(block.data(), portion.len, portion.last, cipher, work.data(), nullptr);
        blocks.emplace_back(block.begin(), block.begin() + len);
        done += portion.len;
        if (portion.last)
            return blocks;
    }
}

// Uploads a packed file as DeviceSession::UploadData does: announcement, each
// chunk confirmed, then the publication confirmed.
UploadOutcome sendPacked(DeviceSession& session, const std::string& name, uint32_t type, const Packed& blocks)
{
    int reply = session.AnnounceFile(name, type);
    if (reply != CMD_CONFIRM)
        return reply < 0 ? UploadOutcome::Failed : UploadOutcome::Refused;
    std::vector<char> answer;
    for (const std::vector<char>& block : blocks) {
        if (session.SendBytes(block.data(), block.size()) != 0 || session.ReceiveBlock(&answer) != 0)
            return UploadOutcome::Failed;
        if (answer.size() != sizeof(BlockHeader) ||
            reinterpret_cast<const BlockHeader*>(answer.data())->cmd != CMD_CONFIRM)
            return UploadOutcome::Refused;
    }
    return session.ReceiveConfirm() == CMD_CONFIRM ? UploadOutcome::Stored : UploadOutcome::Refused;
}

// One device: a session per round, each round one KPI file and one memory file
// of each kind, until the deadline. With a pause between rounds, the devices'
// first rounds are spread over one pause (offset seconds after the start).
void runDevice(Road& road, const Settings& s, uint32_t dev, double offset, Flow& flow,
               std::atomic<int>& ready, const std::atomic<double>& deadline, std::vector<Sent>* sent,
               std::string* error)
{
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), s.nice) != 0)
        *error = "setpriority: " + std::string(strerror(errno));  // reported; the device runs on
    std::map<char, std::string> data;
    data['K'] = road::KpiRows(dev, "2026-12-12", 1, s.rows);
    for (char kind : {'F', 'A', 'B'})
        data[kind] = road::MemoryRows(dev, kind, 1, s.memory);
    std::map<char, Packed> packed;
    if (s.prepack) {
        for (char kind : s.kinds)
            packed[kind] = pack(data[kind]);
    }
    ++ready;
    while (deadline < 0 || now() < deadline - s.seconds + offset)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int round = 1; now() < deadline; ++round) {
        while (flow.confirmed - flow.handled >= s.backlog && now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (now() >= deadline)
            break;
        double begun = now();
        DeviceSession session;
        if (session.Connect("127.0.0.1", road.Port(), 60) != 0 ||
            session.Authenticate(road.Identity(dev)) != AUTH_ACCEPTED) {
            *error = Road::DevText(dev) + ": " + session.LastError();
            return;
        }
        for (char kind : s.kinds) {
            if (now() >= deadline)
                break;
            Sent f;
            f.dev = dev;
            f.kind = kind;
            f.name = fileName(dev, kind, round);
            f.rows = kind == 'K' ? s.rows : s.memory;
            f.round = round;
            f.start = now();
            uint32_t type = kind == 'K' ? road::kTypeKpi : road::kTypeMemory;
            UploadOutcome outcome = s.prepack ? sendPacked(session, f.name, type, packed[kind])
                                              : session.UploadData(data[kind], f.name, type);
            f.confirmed = now();
            if (outcome != UploadOutcome::Stored) {
                *error = f.name + ": upload not stored: " + session.LastError();
                return;
            }
            sent->push_back(f);
            ++flow.confirmed;
        }
        session.Finish();
        double next = begun + s.pause;
        while (now() < next && now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Watches the road every 50 ms: when each file's final name appears, and the
// record counts of the monthly mid tables per device and kind.
class Watcher {
public:
    explicit Watcher(Road& road) : m_road(road) {}

    // Files seen under a final name (".tmp", ".mid").
    long Handled() const { return m_handled; }

    // Takes one look.
    void Once()
    {
        double t = now();
        scan(t);
        counts(t);
    }

    // First time "kind dir/device/name+suffix" was seen, or -1.
    double Seen(const std::string& key) const
    {
        auto it = m_seen.find(key);
        return it == m_seen.end() ? -1 : it->second;
    }
    // The counts of (device text, kind) over time, each change once.
    const std::vector<std::pair<double, long> >& Series(const std::string& dev, char kind)
    {
        return m_series[dev + kind];
    }
    long Count(const std::string& dev, char kind)
    {
        auto& s = m_series[dev + kind];
        return s.empty() ? 0 : s.back().second;
    }

private:
    void scan(double t)
    {
        for (const char* kind : {"kpi", "ostrel"}) {
            std::string top = kDataDir + "/" + kind;
            DIR* devices = opendir(top.c_str());
            if (devices == nullptr)
                continue;
            while (dirent* d = readdir(devices)) {
                if (d->d_name[0] == '.')
                    continue;
                std::string dir = top + "/" + d->d_name;
                DIR* files = opendir(dir.c_str());
                if (files == nullptr)
                    continue;
                while (dirent* f = readdir(files)) {
                    std::string name = f->d_name;
                    size_t dot = name.rfind('.');
                    if (dot == std::string::npos)
                        continue;
                    std::string suffix = name.substr(dot);
                    if ((suffix == ".tmp" || suffix == ".mid" || suffix == ".err") &&
                        m_seen.emplace(std::string(kind) + "/" + d->d_name + "/" + name, t).second &&
                        suffix != ".err")
                        ++m_handled;
                }
                closedir(files);
            }
            closedir(devices);
        }
    }

    void counts(double t)
    {
        for (const MidCount& m : kMidCounts) {
            if (!exists(m.table))
                continue;  // not before the first conversion
            road::Rows rows;
            std::string sql = std::string("select dev_id, ") + m.column + " as V from WLAN_TUNE." + m.table;
            if (m_road.Query(sql, &rows) != 0)
                continue;
            for (auto& row : rows) {
                auto& series = m_series[row["dev_id"] + m.kind];
                long v = atol(row["V"].c_str());
                if (series.empty() || series.back().second != v)
                    series.emplace_back(t, v);
            }
        }
    }

    bool exists(const std::string& table)
    {
        if (m_tables.count(table) == 0 &&
            m_road.Value("select count(*) as V from information_schema.tables where table_schema = "
                         "'WLAN_TUNE' and table_name = '" +
                         table + "'") == "1")
            m_tables.insert(table);
        return m_tables.count(table) != 0;
    }

    Road& m_road;
    std::set<std::string> m_tables;  // the monthly mid tables that exist
    std::map<std::string, double> m_seen;
    long m_handled = 0;
    std::map<std::string, std::vector<std::pair<double, long> > > m_series;
};

// Fills handled and queryable from what the watcher saw. A memory file counts
// as queryable when the monthly count of its device and kind covers it and
// every file of that device and kind loaded (".mid") no later than it: the
// builder converts a device's loaded files in the order it loaded them.
void resolve(std::vector<Sent>& sent, Watcher& w)
{
    for (Sent& f : sent) {
        std::string base = kindDir(f.kind) + "/" + Road::DevText(f.dev) + "/" + f.name;
        f.handled = w.Seen(base + (f.kind == 'K' ? ".tmp" : ".mid"));
        if (f.kind == 'K')
            f.queryable = f.handled;
    }
    for (Sent& f : sent) {
        if (f.kind == 'K' || f.handled < 0)
            continue;
        long need = 0;
        for (const Sent& g : sent) {
            if (g.dev == f.dev && g.kind == f.kind && g.handled >= 0 && g.handled <= f.handled)
                need += g.rows;
        }
        for (const auto& point : w.Series(Road::DevText(f.dev), f.kind)) {
            if (point.second >= need) {
                f.queryable = point.first;
                break;
            }
        }
    }
}

// One line per file: name, kind, round, upload start, confirmation, final
// name seen, queryable (seconds since the program started; -1: never).
bool writeDetail(const char* path, const std::vector<Sent>& sent)
{
    FILE* out = fopen(path, "w");
    if (out == nullptr)
        return false;
    fprintf(out, "name\tkind\tround\tstart\tconfirmed\thandled\tqueryable\n");
    for (const Sent& f : sent)
        fprintf(out, "%s\t%c\t%d\t%.3f\t%.3f\t%.3f\t%.3f\n", f.name.c_str(), f.kind, f.round, f.start,
                f.confirmed, f.handled, f.queryable);
    return fclose(out) == 0;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * (v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct Span {
    long rows = 0;
    double first = 1e300, last = -1;
    std::vector<double> delays, loads;
    int missing = 0;
};

Span span(const std::vector<Sent>& sent, const std::function<bool(const Sent&)>& pick)
{
    Span s;
    for (const Sent& f : sent) {
        if (!pick(f))
            continue;
        s.first = std::min(s.first, f.start);
        if (f.queryable < 0) {
            ++s.missing;
            continue;
        }
        s.rows += f.rows;
        s.last = std::max(s.last, f.queryable);
        s.delays.push_back(f.queryable - f.confirmed);
        s.loads.push_back(f.handled - f.confirmed);
    }
    return s;
}

double rate(const Span& s)
{
    return s.last > s.first ? s.rows / (s.last - s.first) : 0;
}

void report(const char* what, const Span& s)
{
    printf("  %-16s %8ld rows in %6.1f s = %7.0f rows/s; delay median %6.2f s, p99 %6.2f s, max %6.2f s",
           what, s.rows, s.last - s.first, rate(s), quantile(s.delays, 0.5), quantile(s.delays, 0.99),
           quantile(s.delays, 1));
    if (s.missing)
        printf(" (%d files never queryable)", s.missing);
    printf("\n");
}

void reportDelays(const char* what, const Span& kpi, const Span& mem)
{
    printf("  %-44s KPI median %6.2f s, p99 %6.2f s; memory median %6.2f s, p99 %6.2f s\n", what,
           quantile(kpi.delays, 0.5), quantile(kpi.delays, 0.99), quantile(mem.delays, 0.5),
           quantile(mem.delays, 0.99));
}

// CPU seconds (user + system) that a process has used, -1 when unknown.
double cpuSeconds(pid_t pid)
{
    std::string stat = test_files::readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream in(stat.substr(end + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// The database server's process.
pid_t mariadbdPid()
{
    std::istringstream conf(test_files::readFile(QELVOR_BINARY_DIR "/mariadb/server.conf"));
    for (std::string line; std::getline(conf, line);) {
        if (line.rfind("pid_file=", 0) == 0)
            return atoi(test_files::readFile(line.substr(9)).c_str());
    }
    return -1;
}

// The processes of the road whose CPU time is reported; the first is this
// program (the devices), the others are the server side.
struct Processes {
    std::vector<std::pair<std::string, pid_t> > list;
    std::vector<double> base;

    explicit Processes(Road& road)
    {
        list = {{"devices (this program)", getpid()},
                {"kavrinex", road.Server().Pid()},
                {"dravik", road.Loader().Pid()},
                {"ostrel", road.Builder().Pid()},
                {"mariadbd", mariadbdPid()}};
        for (auto& p : list)
            base.push_back(cpuSeconds(p.second));
    }
    // Reports the CPU seconds used since the start; returns those of the
    // server side.
    double Report(double seconds) const
    {
        double server = 0;
        printf("CPU seconds over these %.1f s (%ld cores):", seconds, sysconf(_SC_NPROCESSORS_ONLN));
        for (size_t i = 0; i < list.size(); ++i) {
            double used = cpuSeconds(list[i].second) - base[i];
            printf(" %s %.1f;", list[i].first.c_str(), used);
            if (i > 0)
                server += used;
        }
        printf("\n");
        return server;
    }
};

// ---- the floor: the same files by "load data infile", from empty tables

struct Load {
    std::string sql;
    int rows;
};

std::unique_ptr<CMysqlBase> connectAdmin()
{
    CDBPolicy policy(QELVOR_BINARY_DIR "/mariadb/server.conf");
    std::unique_ptr<CMysqlBase> db(new CMysqlBase(policy.getDBPolicy(), CMysqlBase::LOADER));
    if (db->connectDB() != 0) {
        fprintf(stderr, "road_bench: cannot connect: %s\n", db->getLastError().c_str());
        return nullptr;
    }
    return db;
}

// The tables of a device that the kinds of a round fill.
std::vector<std::string> tables(const Settings& s)
{
    std::vector<std::string> names;
    for (char kind : s.kinds)
        names.push_back(kind == 'K' ? std::string("apkpi") : kMemoryTable + kind);
    return names;
}

bool emptyTables(const Settings& s, Road& road)
{
    std::unique_ptr<CMysqlBase> db = connectAdmin();
    if (!db)
        return false;
    for (int i = 0; i < s.devices; ++i) {
        std::string name = "WLAN_" + Road::DevText(road.Device(i));
        for (const std::string& table : tables(s)) {
            std::string sql = "truncate table " + name + "." + table;
            if (db->executeSQL(sql.c_str(), 0) != 0) {
                fprintf(stderr, "road_bench: %s: %s\n", sql.c_str(), db->getLastError().c_str());
                return false;
            }
        }
    }
    return true;
}

// Seconds to run every load on `clients` connections, each taking the next
// statement; -1 on a failure.
double floorRun(const std::vector<Load>& loads, int clients)
{
    std::vector<std::unique_ptr<CMysqlBase> > dbs;
    for (int c = 0; c < clients; ++c) {
        dbs.push_back(connectAdmin());
        if (!dbs.back())
            return -1;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    double begun = now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (size_t i = next++; i < loads.size() && !failed; i = next++) {
                if (dbs[c]->executeSQL(loads[i].sql.c_str(), 0) != 0) {
                    fprintf(stderr, "road_bench: %s: %s\n", loads[i].sql.c_str(),
                            dbs[c]->getLastError().c_str());
                    failed = true;
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    return failed ? -1 : now() - begun;
}

// Rows in the device tables of the floor (KPI rows and memory records).
long floorRows(const Settings& s, Road& road)
{
    long total = 0;
    for (int i = 0; i < s.devices; ++i) {
        std::string name = "WLAN_" + Road::DevText(road.Device(i));
        for (const std::string& table : tables(s))
            total += atol(road.Value("select count(*) as V from " + name + "." + table).c_str());
    }
    return total;
}

// The floor beside the road's rate and the road's server-side CPU seconds per
// row (microseconds).
bool runFloor(const Settings& s, Road& road, const std::vector<Sent>& sent, double roadRate, double roadCpu)
{
    std::vector<Load> loads;
    long rows = 0;
    for (const Sent& f : sent) {
        if (f.queryable < 0)
            continue;
        std::string db = "WLAN_" + Road::DevText(f.dev);
        std::string path = kDataDir + "/" + kindDir(f.kind) + "/" + Road::DevText(f.dev) + "/" + f.name;
        loads.push_back(
            f.kind == 'K' ? Load{"load data infile \"" + path + ".tmp\" into table " + db + ".apkpi", f.rows}
                          : Load{"load data infile \"" + path + ".mid\" ignore into table " + db + "." +
                                     kMemoryTable + f.kind,
                                 f.rows});
        rows += f.rows;
    }
    printf(
        "floor: the same %zu files (%ld rows) by load data infile, from empty tables (best of %d); "
        "the road's server side used %.1f us of CPU per row\n",
        loads.size(), rows, s.repeat, roadCpu);
    std::vector<int> clients = {1};
    clients.insert(clients.end(), s.clients.begin(), s.clients.end());
    pid_t server = mariadbdPid();
    for (int n : clients) {
        double seconds = 1e300, cpu = 0;
        for (int r = 0; r < s.repeat; ++r) {
            if (!emptyTables(s, road))
                return false;
            double before = cpuSeconds(server);
            double t = floorRun(loads, n);
            double used = cpuSeconds(server) - before;
            long got = floorRows(s, road);
            if (t <= 0 || got != rows) {
                fprintf(stderr, "road_bench: floor on %d clients failed (%ld of %ld rows)\n", n, got, rows);
                return false;
            }
            if (t < seconds) {
                seconds = t;
                cpu = used;
            }
        }
        double rate = rows / seconds;
        printf(
            "  %d client%s %6.1f s = %8.0f rows/s, mariadbd %.1f us of CPU per row; road / floor = %.2f "
            "(goal >= 0.80)\n",
            n, n == 1 ? ": " : "s:", seconds, rate, cpu * 1e6 / rows, roadRate / rate);
    }
    return true;
}

// Waits until every sent file is loaded (or failed) and the monthly mid
// tables count every memory record sent; the watcher runs meanwhile.
bool drain(const std::vector<Sent>& sent, Watcher& w, std::mutex& lock, double seconds)
{
    std::map<std::pair<uint32_t, char>, long> need;
    for (const Sent& f : sent) {
        if (f.kind != 'K')
            need[{f.dev, f.kind}] += f.rows;
    }
    return road::WaitFor(
        [&] {
            std::lock_guard<std::mutex> hold(lock);
            for (const Sent& f : sent) {
                std::string base = kindDir(f.kind) + "/" + Road::DevText(f.dev) + "/" + f.name;
                if (w.Seen(base + ".err") >= 0 && w.Seen(base + ".mid") < 0)
                    continue;  // failed: counted as never queryable
                if (w.Seen(base + (f.kind == 'K' ? ".tmp" : ".mid")) < 0)
                    return false;
            }
            for (const auto& n : need) {
                if (w.Count(Road::DevText(n.first.first), n.first.second) < n.second)
                    return false;
            }
            return true;
        },
        seconds);
}

int run(const Settings& s)
{
    if (s.kinds.empty() || s.kinds.find_first_not_of(kKinds) != std::string::npos ||
        std::set<char>(s.kinds.begin(), s.kinds.end()).size() != s.kinds.size()) {
        fprintf(stderr, "road_bench: KINDS takes letters of %s, each once\n", kKinds);
        return 1;
    }
    Road road(road::Backend::MySQL);
    if (!road.Configure() || !road.StartAll()) {
        fprintf(stderr, "road_bench: %s\n", road.Error().c_str());
        return 1;
    }
    printf(
        "road: %d devices, each round files %s (K: KPI file of %d rows; F, A, B: memory file of %d records), "
        "for %d s (pause between rounds %d s, device threads at nice %d, files packed %s); policies scan every "
        "1 s\n",
        s.devices, s.kinds.c_str(), s.rows, s.memory, s.seconds, s.pause, s.nice,
        s.prepack ? "once before the start" : "as sent");
    fflush(stdout);

    Watcher watcher(road);
    Flow flow;
    std::mutex lock;  // the watcher's maps against the drain check
    std::atomic<bool> stop{false};
    std::thread watching([&] {
        while (!stop) {
            {
                std::lock_guard<std::mutex> hold(lock);
                watcher.Once();
                flow.handled = watcher.Handled();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::atomic<int> ready{0};
    std::atomic<double> deadline{-1};  // set once every device has made its files
    std::vector<std::vector<Sent> > sent(s.devices);
    std::vector<std::string> errors(s.devices);
    std::vector<std::thread> devices;
    for (int i = 0; i < s.devices; ++i)
        devices.emplace_back([&, i] {
            runDevice(road, s, road.Device(i), i * s.pause / double(s.devices), flow, ready, deadline,
                      &sent[i], &errors[i]);
        });
    while (ready < s.devices)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Processes cpu(road);
    double cpuFrom = now();
    deadline = now() + s.seconds;
    for (std::thread& t : devices)
        t.join();
    double uploadsEnd = now();
    std::vector<Sent> all;
    for (auto& v : sent)
        all.insert(all.end(), v.begin(), v.end());
    for (const std::string& e : errors) {
        if (!e.empty())
            fprintf(stderr, "road_bench: device %s\n", e.c_str());
    }
    bool drained = drain(all, watcher, lock, s.drain);
    stop = true;
    watching.join();
    watcher.Once();
    resolve(all, watcher);
    if (!drained)
        fprintf(stderr, "road_bench: the road did not drain within %d s\n", s.drain);

    // The counts in the tables must hold what was confirmed.
    long kpiRows = 0, kpiSent = 0, memSent = 0, memRows = 0;
    for (int i = 0; i < s.devices; ++i) {
        std::string dev = Road::DevText(road.Device(i));
        kpiRows += atol(road.Value("select count(*) as V from WLAN_" + dev + ".apkpi").c_str());
        for (char kind : {'F', 'A', 'B'})
            memRows += watcher.Count(dev, kind);
    }
    for (const Sent& f : all)
        (f.kind == 'K' ? kpiSent : memSent) += f.rows;
    if (getenv("DETAIL") != nullptr && !writeDetail(getenv("DETAIL"), all))
        fprintf(stderr, "road_bench: cannot write %s\n", getenv("DETAIL"));
    auto isKpi = [](const Sent& f) { return f.kind == 'K'; };
    auto isMem = [](const Sent& f) { return f.kind != 'K'; };
    Span kpi = span(all, isKpi), mem = span(all, isMem), both = span(all, [](const Sent&) { return true; });

    double lastConfirmed = 0;
    std::vector<double> uploads;
    for (const Sent& f : all) {
        lastConfirmed = std::max(lastConfirmed, f.confirmed);
        uploads.push_back(f.confirmed - f.start);
    }
    printf(
        "uploads: %zu files confirmed, %ld KPI rows and %ld memory records, in %.1f s = %.0f rows/s "
        "(one file: median %.2f s, p99 %.2f s)\n",
        all.size(), kpiSent, memSent, lastConfirmed - both.first,
        (kpiSent + memSent) / (lastConfirmed - both.first), quantile(uploads, 0.5), quantile(uploads, 0.99));
    printf(
        "in the tables: %ld KPI rows (apkpi), %ld memory records (monthly mid tables)%s\n", kpiRows, memRows,
        kpiRows == kpiSent && memRows == memSent ? ", all that was confirmed" : ", NOT what was confirmed");
    printf(
        "road, from the first upload to the last rows queryable (delay goal: p99 <= 2.00 s, twice the 1 s "
        "cycle):\n");
    report("KPI (dravik)", kpi);
    report("memory (ostrel)", mem);
    report("all", both);
    reportDelays("delay, first round (databases, tables made):",
                 span(all, [](const Sent& f) { return f.kind == 'K' && f.round == 1; }),
                 span(all, [](const Sent& f) { return f.kind != 'K' && f.round == 1; }));
    reportDelays(
        "delay, later rounds:", span(all, [](const Sent& f) { return f.kind == 'K' && f.round > 1; }),
        span(all, [](const Sent& f) { return f.kind != 'K' && f.round > 1; }));
    auto toName = [](Span part) {
        part.delays = part.loads;
        return part;
    };
    reportDelays("delay to the final name (.tmp, .mid):", toName(kpi), toName(mem));
    auto backlog = [&](const char* what, const Span& part, bool memory) {
        long done = 0;
        for (const Sent& f : all) {
            if (isMem(f) == memory && f.queryable >= 0 && f.queryable <= uploadsEnd)
                done += f.rows;
        }
        double rest = part.last - uploadsEnd;
        printf("  %s: %ld rows queryable when the uploads ended, %ld after them in %.1f s (%.0f rows/s)\n",
               what, done, part.rows - done, rest, rest > 0 ? (part.rows - done) / rest : 0);
    };
    backlog("KPI", kpi, false);
    backlog("memory", mem, true);
    double serverCpu = cpu.Report(now() - cpuFrom);
    printf("load average at the end of the road (other work on the host included): %s",
           test_files::readFile("/proc/loadavg").c_str());
    fflush(stdout);
    bool daemonsOk = road.StopAll();
    if (!daemonsOk)
        fprintf(stderr, "road_bench: %s\n", road.Error().c_str());

    bool floorOk =
        !s.floor || runFloor(s, road, all, rate(both), both.rows > 0 ? serverCpu * 1e6 / both.rows : 0);
    bool ok = drained && daemonsOk && floorOk && kpiRows == kpiSent && memRows == memSent;
    return ok ? 0 : 1;
}

}  // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return run(Settings());
}
