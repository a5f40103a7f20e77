// The whole road under faults: devices keep uploading KPI, RADIUS,
// authentication and memory files while the sync server, the loader and the
// builder are killed (SIGKILL) at random moments and started again, and the
// database server is stopped and started. Devices behave as real ones: a file
// whose upload was not confirmed is sent again in a later session under the
// same name. Once the road is at rest, every confirmed file must stand loaded
// exactly once (its rows once in its table, its memory records counted once in
// the mid tables) or failed with a log line that names it; nothing is lost,
// nothing is published half, nothing loaded twice.
//
// The faults follow a seeded generator; the seed is printed, and
// QELVOR_FAULTS_SEED=<n> replays the same faults at the same moments (where
// they meet the daemons' work still varies from run to run).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "common/test_files.h"
#include "tests/e2e/road.h"

namespace {

using namespace road;
using Clock = std::chrono::steady_clock;

// The sanitizer build runs the daemons several times slower: a smaller fleet.
#ifdef QELVOR_E2E_SMALL
const int kDevices = 6;
const int kRounds = 10;
const double kRoundSeconds = 4;
#else
const int kDevices = 9;
const int kRounds = 20;
const double kRoundSeconds = 3;
#endif
const int kRows = 150;    // rows of each KPI, RADIUS and authentication file
const int kMemory = 100;  // records of each memory file
const char* const kDate = "2026-12-12";
const char* const kDay = "20261212";
// Memory tables of the files (the minute digits of the name are 000 already).
const char* const kMemTable[] = {"MEM_2026121210001F", "MEM_2026121210001A", "MEM_2026121210001B"};

enum Kind { Kpi, Radius, Auth, MemF, MemA, MemB, kKinds };

// One file of the test: what was sent, and how its rows are found again.
struct File {
    Upload up;
    Kind kind = Kpi;
    int tag = 0;  // the round's tag: every key of the file's rows carries it
};

unsigned seedOfRun()
{
    const char* fixed = getenv("QELVOR_FAULTS_SEED");
    if (fixed != nullptr && *fixed != '\0')
        return static_cast<unsigned>(strtoul(fixed, nullptr, 10));
    return std::random_device()();
}

// Memory records whose mid-table keys name their file: kind F users
// tag * 1000000 + k, kind A access points 02:A0:<tag>:..., kind B the hour tag.
std::string memoryRows(uint32_t dev, Kind kind, int tag, int n)
{
    std::string d = Road::DevText(dev), text;
    for (int i = 0; i < n; ++i) {
        if (kind == MemF)
            text += Tab({d, std::to_string(tag * 1000000 + 1 + i % 40), Mac(dev & 0xFFFF, tag * 1000 + i),
                         Mac(0xA000 + tag, i % 16), "guest", std::to_string(tag % 24),
                         std::to_string(30 + i * 7 % 3600), std::to_string(i * 131 % 100000),
                         std::to_string(i * 977 % 1000000), std::to_string(1 + i % 3),
                         i % 2 ? "android" : "ios"});
        else if (kind == MemA)
            text += Tab({d, Mac(0xA000 + tag, i % 16), std::to_string(i % 2), std::to_string(i % 2 ? 36 : 6),
                         std::to_string(i % 30), std::to_string(i * 11), std::to_string(i * 13),
                         std::to_string(i % 100)});
        else
            text += Tab({d, Mac(dev & 0xFFFF, tag * 1000 + i), Mac(0xA000 + tag, i % 16),
                         std::to_string(1 + i % 3), i % 4 ? "0" : "7", std::to_string(20 + i % 900),
                         std::to_string(tag % 24)});
    }
    return text;
}

// The files of one round of a device: tag = round + 1 (1 to 23, an hour of
// the day for the time-keyed tables); names differ by round in their time.
std::vector<File> roundFiles(uint32_t dev, int round)
{
    const int tag = round + 1;
    const std::string d = Road::DevText(dev);
    char time[16];
    snprintf(time, sizeof time, "10%02d00", round);
    auto file = [&](Kind kind, uint32_t type, const std::string& table, std::string data) {
        File f;
        f.kind = kind;
        f.tag = tag;
        f.up.dev = dev;
        f.up.type = type;
        f.up.name = d + "-" + table + "-" + kDay + "-" + time;
        f.up.data = std::move(data);
        return f;
    };
    return {
        file(Kpi, kTypeKpi, "apkpi", KpiRows(dev, kDate, tag, kRows)),
        file(Radius, kTypeRadius, "radius_acct", RadiusRows(dev, kDate, tag, kRows)),
        file(Auth, kTypeAuth, "auth_log", AuthRows(dev, kDate, tag, kRows)),
        file(MemF, kTypeMemory, kMemTable[0], memoryRows(dev, MemF, tag, kMemory)),
        file(MemA, kTypeMemory, kMemTable[1], memoryRows(dev, MemA, tag, kMemory)),
        file(MemB, kTypeMemory, kMemTable[2], memoryRows(dev, MemB, tag, kMemory)),
    };
}

bool isMemory(Kind kind)
{
    return kind == MemF || kind == MemA || kind == MemB;
}

std::string hourRange(const std::string& column, int tag)
{
    char from[32], to[32];
    snprintf(from, sizeof from, "%s %02d:00:00", kDate, tag % 24);
    snprintf(to, sizeof to, "%s %02d:59:59", kDate, tag % 24);
    return column + " between '" + from + "' and '" + to + "'";
}

std::string apOf(int tag)
{
    char text[16];
    snprintf(text, sizeof text, "02:A0:%02X:%%", tag & 0xFF);
    return text;
}

// Where the rows of a file are counted: the table, and the SQL that counts
// them (each loaded copy adds the file's row or record count).
struct Count {
    std::string table, sql;
    int per = 0;  // rows or records of one copy
};

Count countOf(const File& f)
{
    const std::string db = "WLAN_" + Road::DevText(f.up.dev), t = std::to_string(f.tag);
    switch (f.kind) {
        case Kpi:
            return {db + ".apkpi",
                    "select count(*) as V from " + db + ".apkpi where " + hourRange("rec_time", f.tag),
                    kRows};
        case Radius:
            return {db + ".radius_acct1Y2026",
                    "select count(*) as V from " + db + ".radius_acct1Y2026 where acct_session_id like 's-" +
                        Road::DevText(f.up.dev) + "-" + t + "-%'",
                    kRows};
        case Auth:
            return {db + ".auth_log",
                    "select count(*) as V from " + db + ".auth_log where " + hourRange("auth_time", f.tag),
                    kRows};
        case MemF:
            return {db + ".MIDFU_1D" + kDay,
                    "select ifnull(sum(sessions), 0) as V from " + db + ".MIDFU_1D" + kDay +
                        " where user_crc between " + t + "000000 and " + t + "999999",
                    kMemory};
        case MemA:
            return {db + ".MIDAP_1D" + kDay,
                    "select ifnull(sum(samples), 0) as V from " + db + ".MIDAP_1D" + kDay +
                        " where ap_mac like '" + apOf(f.tag) + "'",
                    kMemory};
        default:
            return {db + ".MIDAU_1D" + kDay,
                    "select ifnull(sum(attempts), 0) as V from " + db + ".MIDAU_1D" + kDay +
                        " where hour = " + std::to_string(f.tag % 24),
                    kMemory};
    }
}

// Records of a memory file still waiting, unconverted, in its memory table.
Count waitingOf(const File& f)
{
    const std::string db = "WLAN_" + Road::DevText(f.up.dev), t = std::to_string(f.tag);
    std::string table = db + "." + kMemTable[f.kind - MemF];
    std::string where = f.kind == MemF   ? "user_crc between " + t + "000000 and " + t + "999999"
                        : f.kind == MemA ? "ap_mac like '" + apOf(f.tag) + "'"
                                         : "hour = " + std::to_string(f.tag % 24);
    return {table, "select count(*) as V from " + table + " where " + where, kMemory};
}

// The lines of text without their last tab-separated field (the local tag
// that the builder adds to kind F records).
std::string untagged(const std::string& text)
{
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        size_t tabAt = line.rfind('\t');
        out += (tabAt == std::string::npos ? line : line.substr(0, tabAt)) + "\n";
    }
    return out;
}

// What is wrong with the content of a marked file: it must be what was sent,
// whole (a kind F file loaded as ".mid" carries the local tag on each line).
std::string contentProblem(const File& f, const std::string& suffix)
{
    std::string path = Road::PathOf(f.up, suffix);
    std::string held = test_files::readFile(path);
    std::string compared = f.kind == MemF && suffix == ".mid" ? untagged(held) : held;
    if (compared == f.up.data)
        return "";
    if (compared.size() < f.up.data.size() && f.up.data.compare(0, compared.size(), compared) == 0)
        return path + " holds only the first " + std::to_string(compared.size()) + " of " +
               std::to_string(f.up.data.size()) + " bytes sent" +
               (f.kind == MemF && suffix == ".mid" ? " (records lost in the builder's tagging)"
                                                   : " (published half)");
    return path + " differs from what was sent (" + std::to_string(held.size()) + " bytes, sent " +
           std::to_string(f.up.data.size()) + ")";
}

// Lines of the loader's and the builder's logs that name the file.
std::vector<std::string> logLinesNaming(const std::string& logs, const std::string& name)
{
    std::vector<std::string> lines;
    std::istringstream in(logs);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(name) != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// The faults: one at a time, at random moments, until stopped.
class Chaos {
public:
    Chaos(Road& road, unsigned seed) : m_road(road), m_random(seed) {}

    void Run(const std::atomic<bool>& stop)
    {
        while (!stop) {
            pause(0.2, 1.5);
            if (stop)
                break;
            reviveEnded();
            int pick = std::uniform_int_distribution<int>(0, 6)(m_random);
            if (pick < 2)
                killAndStart(m_road.Server(), 0);
            else if (pick < 4)
                killAndStart(m_road.Loader(), 1);
            else if (pick < 6)
                killAndStart(m_road.Builder(), 2);
            else
                databaseOutage();
        }
        reviveEnded();
    }

    std::string Summary() const
    {
        return "kavrinex killed " + std::to_string(m_kills[0]) + ", dravik " + std::to_string(m_kills[1]) +
               ", ostrel " + std::to_string(m_kills[2]) + ", database stopped " + std::to_string(m_outages) +
               " times";
    }
    const std::vector<std::string>& Problems() const { return m_problems; }

private:
    void pause(double low, double high)
    {
        double s = std::uniform_real_distribution<double>(low, high)(m_random);
        std::this_thread::sleep_for(std::chrono::duration<double>(s));
    }

    bool start(Daemon& d)
    {
        bool started = &d == &m_road.Server()   ? m_road.StartServer()
                       : &d == &m_road.Loader() ? m_road.StartLoader()
                                                : m_road.StartBuilder();
        return started || problem("cannot start " + d.Name() + " again: " + m_road.Error());
    }

    void killAndStart(Daemon& d, int which)
    {
        if (!d.Running())
            return;
        d.Kill();
        ++m_kills[which];
        pause(0, 0.5);
        start(d);
    }

    void databaseOutage()
    {
        if (!m_road.Database("stop")) {
            problem("database stop: " + m_road.Error());
            return;
        }
        ++m_outages;
        pause(0.5, 3);
        if (!m_road.Database("restart"))
            problem("database start: " + m_road.Error());
    }

    // A daemon that ended without being killed: a crash is a fault; an exit
    // is noted (the builder gives up after ten failed reconnections) and the
    // daemon started again, as a site's supervisor would.
    void reviveEnded()
    {
        for (Daemon* d : {&m_road.Server(), &m_road.Loader(), &m_road.Builder()}) {
            if (d->Running())
                continue;
            int status = d->Status();
            if (WIFSIGNALED(status))
                problem(d->Name() + " ended on signal " + std::to_string(WTERMSIG(status)) + " unkilled:\n" +
                        d->Output().substr(d->Output().size() > 3000 ? d->Output().size() - 3000 : 0));
            else
                std::cout << "[faults] " << d->Name() << " ended by itself with status "
                          << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "; started again" << std::endl;
            start(*d);
        }
    }

    bool problem(const std::string& text)
    {
        m_problems.push_back(text);
        return false;
    }

    Road& m_road;
    std::mt19937 m_random;
    int m_kills[3] = {0, 0, 0};
    int m_outages = 0;
    std::vector<std::string> m_problems;
};

// One device: a round of files every kRoundSeconds, each session sending
// every file not yet confirmed (stored, or already held by the server);
// after the last round it goes on until all are confirmed or time is up.
struct Device {
    uint32_t dev = 0;
    std::vector<File> files;
    std::vector<bool> confirmed;
    int sessions = 0, failedSessions = 0;
    std::string lastError;

    void Run(Road& road, unsigned seed, Clock::time_point deadline)
    {
        std::mt19937 random(seed);
        size_t offered = 0;
        for (int round = 0; round < kRounds || pendingCount(offered) > 0; ++round) {
            if (round < kRounds)
                offered = files.size() * (round + 1) / kRounds;
            if (Clock::now() > deadline)
                return;
            sendPending(road, offered);
            double wait = round + 1 < kRounds
                              ? kRoundSeconds * std::uniform_real_distribution<double>(0.7, 1.3)(random)
                              : std::uniform_real_distribution<double>(0.1, 0.5)(random);
            if (round + 1 >= kRounds && pendingCount(offered) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        }
    }

    size_t pendingCount(size_t offered) const
    {
        size_t n = 0;
        for (size_t i = 0; i < offered; ++i)
            n += !confirmed[i];
        return n;
    }

    void sendPending(Road& road, size_t offered)
    {
        std::vector<size_t> index;
        std::vector<Upload> batch;
        for (size_t i = 0; i < offered; ++i) {
            if (!confirmed[i]) {
                index.push_back(i);
                batch.push_back(files[i].up);
            }
        }
        if (batch.empty())
            return;
        std::string error;
        std::vector<UploadOutcome> outcomes = road.Send(dev, batch, &error);
        ++sessions;
        bool failed = false;
        for (size_t k = 0; k < outcomes.size(); ++k) {
            if (outcomes[k] == UploadOutcome::Stored || outcomes[k] == UploadOutcome::Held)
                confirmed[index[k]] = true;
            else
                failed = true;
        }
        if (failed) {
            ++failedSessions;
            lastError = error;
        }
    }
};

TEST(FaultsTest, ConfirmedFilesAreLoadedExactlyOnceThroughKillsAndDatabaseOutages)
{
    const unsigned seed = seedOfRun();
    std::cout << "[faults] seed " << seed << " (replay with QELVOR_FAULTS_SEED=" << seed << ")" << std::endl;
    RecordProperty("seed", std::to_string(seed));

    Road road(Backend::MySQL);
    ASSERT_TRUE(road.Configure()) << road.Error();
    ASSERT_TRUE(road.StartAll()) << road.Error();

    std::vector<Device> devices(kDevices);
    for (int i = 0; i < kDevices; ++i) {
        devices[i].dev = road.Device(i);
        for (int r = 0; r < kRounds; ++r) {
            std::vector<File> round = roundFiles(devices[i].dev, r);
            devices[i].files.insert(devices[i].files.end(), round.begin(), round.end());
        }
        devices[i].confirmed.assign(devices[i].files.size(), false);
    }

    // Devices and faults run together; the faults end with the last round.
    Chaos chaos(road, seed);
    std::atomic<bool> calm(false);
    std::thread faults([&] { chaos.Run(calm); });
    const Clock::time_point deadline =
        Clock::now() + std::chrono::seconds(static_cast<int>(kRounds * kRoundSeconds * 1.5 + 60));
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i)
        threads.emplace_back([&, i] { devices[i].Run(road, seed + 1 + i, deadline); });
    std::this_thread::sleep_for(std::chrono::duration<double>(kRounds * kRoundSeconds));
    calm = true;
    faults.join();
    for (std::thread& t : threads)
        t.join();
    std::cout << "[faults] " << chaos.Summary() << std::endl;
    for (const std::string& p : chaos.Problems())
        ADD_FAILURE() << p;
    for (Daemon* d : {&road.Server(), &road.Loader(), &road.Builder()})
        ASSERT_TRUE(d->Running()) << d->Name() << " is not running";

    std::vector<const File*> all;
    int sessions = 0, failedSessions = 0;
    for (const Device& d : devices) {
        sessions += d.sessions;
        failedSessions += d.failedSessions;
        for (size_t i = 0; i < d.files.size(); ++i) {
            if (d.confirmed[i])
                all.push_back(&d.files[i]);
            else
                ADD_FAILURE() << d.files[i].up.name
                              << " was never confirmed to its device (last error: " << d.lastError << ")";
        }
    }
    std::cout << "[faults] " << all.size() << " files confirmed in " << sessions << " sessions, "
              << failedSessions << " of them cut by a fault" << std::endl;

    // The road comes to rest; the conversions of the last files follow.
    EXPECT_TRUE(road.WaitQuiet(120)) << road.Error();
    WaitFor(
        [&] {
            for (const File* f : all) {
                if (isMemory(f->kind) && road.Value(waitingOf(*f).sql) != "0")
                    return false;
            }
            return true;
        },
        20);

    const std::string logs = Road::LoaderLog() + Road::BuilderLog();
    int loaded = 0, failed = 0, twice = 0;
    for (const File* f : all) {
        const std::string name = f->up.name;
        const std::string done = isMemory(f->kind) ? ".mid" : ".tmp";
        const std::string state = Road::StateOf(f->up);
        Count count = countOf(*f);
        std::string got = road.Value(count.sql);
        long rows = got.find_first_not_of("0123456789") == std::string::npos ? atol(got.c_str()) : -1;
        if (rows < 0) {
            ADD_FAILURE() << name << ": cannot count its rows in " << count.table << ": " << got;
            continue;
        }
        const std::string copies =
            std::to_string(rows / count.per) +
            (rows % count.per ? " copies and " + std::to_string(rows % count.per) + " rows" : " copies");
        // ".mid+.err": a kind F file whose records the builder dropped keeps
        // what was delivered beside the loaded file.
        if (state == done || (f->kind == MemF && state == ".mid+.err")) {
            ++loaded;
            twice += rows > count.per;
            EXPECT_EQ(count.per, rows)
                << name << " stands as " << state << " but " << count.table << " holds " << copies
                << " of it (" << rows << " of " << count.per << ")";
            std::string content = contentProblem(*f, done);
            EXPECT_EQ("", content) << name;
            if (state == ".mid+.err")
                ADD_FAILURE() << name << ": the builder dropped records of it ("
                              << Road::PathOf(f->up, ".err") << " beside the loaded file)";
        } else if (state == ".err") {
            ++failed;
            EXPECT_EQ(0, rows) << name << " is marked failed (.err) but " << count.table << " holds "
                               << copies << " of it";
            EXPECT_EQ("", contentProblem(*f, ".err")) << name;
            std::vector<std::string> why = logLinesNaming(logs, name);
            EXPECT_FALSE(why.empty())
                << name << " is marked failed (.err) and no line of the loader's or the "
                << "builder's log names it";
            if (!why.empty())
                std::cout << "[faults] " << name << " failed: " << why.back() << std::endl;
        } else {
            ADD_FAILURE() << name << " was confirmed to its device but stands as '" << state << "' (expected "
                          << done << " or .err); " << count.table << " holds " << copies << " of it";
        }
        if (isMemory(f->kind)) {
            Count waiting = waitingOf(*f);
            std::string left = road.Value(waiting.sql);
            EXPECT_EQ("0", left) << name << ": " << left << " of its records wait unconverted in "
                                 << waiting.table;
        }
    }
    // The monthly mid tables are recomputed from the daily ones: each device's
    // month row counts every record that its loaded files brought once.
    for (const Device& d : devices) {
        long expected[3] = {0, 0, 0};
        for (size_t i = 0; i < d.files.size(); ++i) {
            const File& f = d.files[i];
            if (d.confirmed[i] && isMemory(f.kind) && Road::StateOf(f.up).rfind(".mid", 0) == 0)
                expected[f.kind - MemF] += kMemory;
        }
        const char* month[] = {"select sessions as V from WLAN_TUNE.MIDFU_1M202612",
                               "select samples as V from WLAN_TUNE.MIDAP_1M202612",
                               "select attempts as V from WLAN_TUNE.MIDAU_1M202612"};
        for (int k = 0; k < 3; ++k) {
            std::string got = road.Value(std::string(month[k]) + " where dev_id = '" + Road::DevText(d.dev) +
                                         "' and day = '" + kDate + "'");
            EXPECT_EQ(expected[k] == 0 ? "<none>" : std::to_string(expected[k]), got)
                << "WLAN_TUNE month row of " << Road::DevText(d.dev) << " for the " << kMemTable[k]
                << " files";
        }
    }
    std::cout << "[faults] " << loaded << " files loaded (" << twice << " of them more than once), " << failed
              << " failed" << std::endl;

    if (HasFailure())
        std::cout << road.Diagnostics();
    EXPECT_TRUE(road.StopAll()) << road.Error();
    EXPECT_EQ("", road.SanitizerFindings());
}

}  // namespace
