#include "kavrinex/devstate.h"

#include "common/paths.h"
#include "kavrinex/log.h"
#include "mervo/RwIni.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

std::mutex state_mutex;

namespace {

// Readers of the state file (the mid-table builder) need it readable; nobody
// else needs to write it.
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

}  // namespace

int create_state_ini()
{
    if (access(QELVOR_DEVSTATE_INI, R_OK | W_OK) == 0)
        return 0;
    int fd = open(QELVOR_DEVSTATE_INI, O_RDWR | O_CREAT, 0700);
    if (fd < 0) {
        KERR("open %s: %s", QELVOR_DEVSTATE_INI, strerror(errno));
        return -1;
    }
    close(fd);
    return 0;
}

int reset_state_ini()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    CRwIni ini;
    if (ini.Load(QELVOR_DEVSTATE_INI) != 0)
        return -1;
    for (const std::string& section : ini.GetSections()) {
        ini.SetVal(section.c_str(), "state_conf", 0L);
        ini.SetVal(section.c_str(), "state_real", 0L);
    }
    return save_ini(ini, QELVOR_DEVSTATE_INI);
}

int set_state_ini(const char* section, int realtime, long value, const char* local_ip, const char* dev_name,
                  const char* city)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    CRwIni ini;
    if (ini.Load(QELVOR_DEVSTATE_INI) != 0)
        return -1;
    ini.SetVal(section, realtime != 0 ? "state_real" : "state_conf", value);
    if (local_ip != nullptr)
        ini.SetVal(section, "local_ip", clean_text(local_ip).c_str());
    if (dev_name != nullptr)
        ini.SetVal(section, "dev_name", clean_text(dev_name).c_str());
    if (city != nullptr)
        ini.SetVal(section, "city", clean_text(city).c_str());
    return save_ini(ini, QELVOR_DEVSTATE_INI);
}

int save_ini(CRwIni& ini, std::string path)
{
    std::string tmp = path + ".tmp";
    if (ini.Save(tmp.c_str()) != 0) {
        KERR("save %s failed", tmp.c_str());
        unlink(tmp.c_str());  // a partial copy must not be taken for the file later
        return -1;
    }
    // The daemon runs with a zero file mode mask; the copy must not be
    // writable by everybody.
    if (chmod(tmp.c_str(), kStateFileMode) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        KERR("replace %s: %s", path.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}
