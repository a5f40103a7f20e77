#include "kavrinex/devstate.h"

#include "common/paths.h"
#include "kavrinex/log.h"
#include "kavrinex/mutexlock.h"
#include "mervo/RwIni.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <system_error>
#include <thread>

namespace {

// Readers of the state file (the mid-table builder) need it readable; nobody
// else may write it.
const mode_t kStateFileMode = 0644;

std::string clean_text(const char* text)
{
    std::string cleaned(text);
    for (char& c : cleaned) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = ' ';
    }
    return cleaned;
}

const char* flag_key(int realtime)
{
    return realtime != 0 ? "state_real" : "state_conf";
}

// Creates path afresh with exactly kStateFileMode: a copy left by a killed
// server, with whatever mode it had, is not reused. 0 or -1.
int create_copy(const std::string& path)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return -1;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kStateFileMode);
    if (fd < 0)
        return -1;
    // The daemon runs with a zero file mode mask, a shell perhaps with 077:
    // the mode is the same either way.
    bool ok = fchmod(fd, kStateFileMode) == 0;
    return close(fd) == 0 && ok ? 0 : -1;
}

// Writes ini to the copy path + ".tmp". 0, or -1 with no copy left.
int write_copy(CRwIni& ini, const std::string& path)
{
    const std::string tmp = path + ".tmp";
    if (create_copy(tmp) != 0 || ini.Save(tmp.c_str()) != 0) {
        KERR("save %s failed: %s", tmp.c_str(), strerror(errno));
        unlink(tmp.c_str());  // a partial copy must not be taken for the file later
        return -1;
    }
    return 0;
}

int fsync_path(const std::string& path, int flags)
{
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return -1;
    bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok ? 0 : -1;
}

// Flushes the copy to disk, renames it over path and flushes the directory,
// so that after a power loss the file is the old one or the new one, whole.
// 0, or -1 with the copy removed.
int publish_copy(const std::string& path)
{
    const std::string tmp = path + ".tmp";
    if (fsync_path(tmp, O_RDONLY) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        KERR("replace %s: %s", path.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return -1;
    }
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    if (fsync_path(dir, O_RDONLY | O_DIRECTORY) != 0)
        KERR("sync dir(%s) failed: %s", dir.c_str(), strerror(errno));
    return 0;
}

// The state file's content in memory, the count of sessions holding each
// channel, and the thread that writes changes out.
class StateStore {
public:
    // Reads the file into memory, forgetting every session. 0 or -1.
    int Create() EXCLUDES(m_fileMutex, state_mutex);
    int Reset() EXCLUDES(m_fileMutex, state_mutex);
    int Set(const char* section, int realtime, long value, const char* local_ip, const char* dev_name,
            const char* city) EXCLUDES(state_mutex);
    int Hold(const char* section, int realtime) EXCLUDES(state_mutex);
    void Release(const char* section, int realtime) EXCLUDES(state_mutex);
    int Flush() EXCLUDES(m_fileMutex, state_mutex);

private:
    static std::string channel(const char* section, int realtime)
    {
        return std::string(section) + (realtime != 0 ? "/real" : "/conf");
    }
    // Reads the file when it is not held yet. 0 or -1.
    int EnsureLoaded() REQUIRES(state_mutex);
    // Notes a change for the writer thread, which starts with the first one.
    void Changed() REQUIRES(state_mutex);
    void WriterLoop() EXCLUDES(m_fileMutex, state_mutex);

    // Serialises writing the file; taken before state_mutex, which is held
    // only while the copy is written, never while it is flushed.
    Mutex m_fileMutex ACQUIRED_BEFORE(state_mutex);
    Mutex state_mutex;
    CondVar m_changed{&state_mutex};
    CRwIni m_ini GUARDED_BY(state_mutex);
    bool m_loaded GUARDED_BY(state_mutex) = false;
    bool m_dirty GUARDED_BY(state_mutex) = false;
    bool m_writerStarted GUARDED_BY(state_mutex) = false;
    std::map<std::string, int> m_holders GUARDED_BY(state_mutex);
};

int StateStore::Create()
{
    MutexLock file(&m_fileMutex);
    MutexLock lock(&state_mutex);
    m_ini.Release();
    m_loaded = m_ini.Load(QELVOR_DEVSTATE_INI) == 0;
    m_dirty = false;
    m_holders.clear();
    return m_loaded ? 0 : -1;
}

int StateStore::Reset()
{
    MutexLock file(&m_fileMutex);
    {
        MutexLock lock(&state_mutex);
        m_ini.Release();
        m_loaded = m_ini.Load(QELVOR_DEVSTATE_INI) == 0;
        if (!m_loaded)
            return -1;
        m_holders.clear();
        for (const std::string& section : m_ini.GetSections()) {
            m_ini.SetVal(section.c_str(), "state_conf", 0L);
            m_ini.SetVal(section.c_str(), "state_real", 0L);
        }
        m_dirty = false;
        if (write_copy(m_ini, QELVOR_DEVSTATE_INI) != 0) {
            m_dirty = true;
            return -1;
        }
    }
    return publish_copy(QELVOR_DEVSTATE_INI);
}

int StateStore::EnsureLoaded()
{
    if (!m_loaded) {
        m_ini.Release();
        m_loaded = m_ini.Load(QELVOR_DEVSTATE_INI) == 0;
    }
    return m_loaded ? 0 : -1;
}

int StateStore::Set(const char* section, int realtime, long value, const char* local_ip, const char* dev_name,
                    const char* city)
{
    MutexLock lock(&state_mutex);
    if (EnsureLoaded() != 0)
        return -1;
    m_ini.SetVal(section, flag_key(realtime), value);
    if (local_ip != nullptr)
        m_ini.SetVal(section, "local_ip", clean_text(local_ip).c_str());
    if (dev_name != nullptr)
        m_ini.SetVal(section, "dev_name", clean_text(dev_name).c_str());
    if (city != nullptr)
        m_ini.SetVal(section, "city", clean_text(city).c_str());
    Changed();
    return 0;
}

int StateStore::Hold(const char* section, int realtime)
{
    MutexLock lock(&state_mutex);
    if (EnsureLoaded() != 0)
        return -1;
    m_holders[channel(section, realtime)]++;
    m_ini.SetVal(section, flag_key(realtime), 1L);
    Changed();
    return 0;
}

void StateStore::Release(const char* section, int realtime)
{
    MutexLock lock(&state_mutex);
    auto held = m_holders.find(channel(section, realtime));
    if (held == m_holders.end() || --held->second > 0)
        return;
    m_holders.erase(held);
    if (EnsureLoaded() != 0)
        return;
    m_ini.SetVal(section, flag_key(realtime), 0L);
    Changed();
}

void StateStore::Changed()
{
    m_dirty = true;
    if (!m_writerStarted) {
        // The store lives as long as the process; so does its writer. Without
        // a thread the change stays held, and the next change tries again.
        try {
            std::thread(&StateStore::WriterLoop, this).detach();
            m_writerStarted = true;
        } catch (const std::system_error& error) {
            KERR("state writer not started: %s", error.what());
        }
    }
    m_changed.Signal();
}

int StateStore::Flush()
{
    MutexLock file(&m_fileMutex);
    {
        MutexLock lock(&state_mutex);
        if (!m_dirty)
            return 0;
        m_dirty = false;
        if (write_copy(m_ini, QELVOR_DEVSTATE_INI) != 0) {
            m_dirty = true;
            return -1;
        }
    }
    if (publish_copy(QELVOR_DEVSTATE_INI) != 0) {
        MutexLock lock(&state_mutex);
        m_dirty = true;
        return -1;
    }
    return 0;
}

void StateStore::WriterLoop()
{
    const auto delay = std::chrono::milliseconds(kStateWriteDelayMs);
    for (;;) {
        {
            MutexLock lock(&state_mutex);
            while (!m_dirty)
                m_changed.Wait();
        }
        // Changes that come meanwhile go out with this one.
        std::this_thread::sleep_for(delay);
        Flush();  // a failure is logged and tried again with the next change or after the delay
    }
}

// Never destroyed: session threads and the writer may outlive main.
StateStore& store()
{
    static StateStore* instance = new StateStore;
    return *instance;
}

}  // namespace

int create_state_ini()
{
    if (access(QELVOR_DEVSTATE_INI, R_OK | W_OK) != 0) {
        int fd = open(QELVOR_DEVSTATE_INI, O_RDWR | O_CREAT | O_CLOEXEC, kStateFileMode);
        if (fd < 0) {
            KERR("open %s: %s", QELVOR_DEVSTATE_INI, strerror(errno));
            return -1;
        }
        close(fd);
    }
    store().Create();  // a file that cannot be read shows at the next use
    return 0;
}

int load_state_ini()
{
    return store().Create();
}

int reset_state_ini()
{
    return store().Reset();
}

int set_state_ini(const char* section, int realtime, long value, const char* local_ip, const char* dev_name,
                  const char* city)
{
    return store().Set(section, realtime, value, local_ip, dev_name, city);
}

int hold_state_channel(const char* section, int realtime)
{
    return store().Hold(section, realtime);
}

void release_state_channel(const char* section, int realtime)
{
    store().Release(section, realtime);
}

int flush_state_ini()
{
    return store().Flush();
}

int save_ini(CRwIni& ini, std::string path)
{
    if (write_copy(ini, path) != 0)
        return -1;
    return publish_copy(path);
}
