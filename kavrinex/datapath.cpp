/*
 * Maps upload file types to kind directories, builds each device's directory under the data root,
 * checks device-given file names and creates directory chains. kByType names eight types with six
 * of the seven kinds in kDeviceKinds, and types 0 and 1 share "accfg".
 */
#include "kavrinex/datapath.h"

#include "common/paths.h"
#include "kavrinex/log.h"

#include <errno.h>
#include <sys/stat.h>

const char* const kDeviceKinds[7] = {"accfg", "ostrel", "realtime", "kpi", "auth", "auth_realtime", "radius"};

const char* kind_of_file_type(uint32_t file_type)
{
    static const char* const kByType[8] = {"accfg",  "accfg", "kpi",      "ostrel",
                                           "radius", "auth",  "realtime", "auth_realtime"};
    return file_type < 8 ? kByType[file_type] : nullptr;
}

std::string device_dir(const char* kind, const char* dev_id_text)
{
    return std::string(QELVOR_LOG_DATA_DIR) + kind + "/" + dev_id_text + "/";
}

bool is_plain_file_name(const std::string& name)
{
    // The ".." test covers any position, so "a..b" is refused as well as "../x".
    if (name.empty() || name[0] == '.' || name.find("..") != std::string::npos)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

int MakeDIR(const char* dir)
{
    if (dir == nullptr || dir[0] != '/')
        return -1;
    std::string path(dir);
    // Each prefix up to and including a slash is made in turn. For example, "/d/a/b" makes "/",
    // "/d/" and "/d/a/", but not "b".
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash + 1);
        // EEXIST counts as success, so "/" and levels that already exist pass.
        if (mkdir(prefix.c_str(), 0771) != 0 && errno != EEXIST) {
            KERR("mk dir:%serr", path.c_str() + slash + 1);
            return -1;
        }
    }
    return 0;
}
