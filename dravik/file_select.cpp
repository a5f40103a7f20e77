// The directory scan of a policy and the fields of a data file's name.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/frame.h"
#include "common/qoe_center_log.h"
#include "dravik/table_loader.h"

namespace {

// The entries of dir accepted by filter, in ascending name order; empty when
// dir cannot be listed.
std::vector<std::string> ListDir(const std::string& dir, int (*filter)(const struct dirent*))
{
    std::vector<std::string> names;
    struct dirent** entries = nullptr;
    // alphasort gives ascending names; a null filter accepts every entry, including "." and "..",
    // which IsDeviceId later rejects by length.
    int count = scandir(dir.c_str(), &entries, filter, alphasort);
    if (count < 0)
        return names;
    // scandir allocates each entry and the array separately, so each is freed once its name has
    // been copied.
    for (int i = 0; i < count; ++i) {
        names.push_back(entries[i]->d_name);
        free(entries[i]);
    }
    free(entries);
    return names;
}

const size_t kDeviceIdLength = 8;

bool IsDeviceId(const std::string& name)
{
    // Needs exactly 8 characters that ULIT::isXdigit accepts.
    return name.size() == kDeviceIdLength && ULIT::isXdigit(name.c_str());
}

}  // namespace

int CLoadTable::dat_filter(const struct dirent* entry)
{
    // Any name holding ".dat" anywhere passes here; IsLoadFile is the strict check.
    return strstr(entry->d_name, ".dat") != nullptr;
}

bool CLoadTable::GetLoadPath()
{
    std::string dir = m_policy.GetLoadDir();
    if (access(dir.c_str(), F_OK) != 0) {
        g_loger("table_loader", __LINE__, 3, "dir %s not exist", dir.c_str());
        return false;
    }
    // Devices in ascending id order, each device's files oldest first (the
    // names carry date and time).
    for (const std::string& device : ListDir(dir, nullptr)) {
        if (!IsDeviceId(device))
            continue;
        std::string devicePath = dir + "/" + device;
        for (const std::string& name : ListDir(devicePath, dat_filter)) {
            // For example, "0000AAAA-sta_online-20261212-100007.dat" is taken, while its ".tmp"
            // form never gets here because it lacks ".dat".
            if (IsLoadFile(name))
                m_files.push_back(devicePath + "/" + name);
        }
    }
    return !m_files.empty();
}

bool CLoadTable::IsLoadFile(const std::string& name)
{
    size_t dash1 = name.find('-');
    if (name.empty() || dash1 == std::string::npos)
        return false;
    if (!IsDeviceId(name.substr(0, dash1)))
        return false;
    size_t dash2 = name.find('-', dash1 + 1);
    // For the example name, the date is the 8 characters after the second dash, "20261212", and
    // the time is the 6 after the third, "100007".
    if (dash2 == std::string::npos || !ULIT::isValidDate(name.substr(dash2 + 1, 8).c_str()))
        return false;
    size_t dash3 = name.find('-', dash2 + 1);
    if (dash3 == std::string::npos || !ULIT::isValidTime(name.substr(dash3 + 1, 6).c_str()))
        return false;
    size_t dot = name.find('.', dash3 + 1);
    // The text after the first dot following the third dash must be exactly "dat", so "x.dat.bak"
    // is rejected.
    return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "dat") == 0;
}

std::string CLoadTable::GetItemFromPath(const std::string& path, const std::string& item)
{
    if (path.empty()) {
        g_loger("table_loader", __LINE__, -1, "path is null");
        return "";
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        g_loger("table_loader", __LINE__, -1, "path not write %s", path.c_str());
        return "";
    }
    int wanted;
    if (item == "devid")
        wanted = 0;
    else if (item == "tablename")
        wanted = 1;
    else if (item == "date")
        wanted = 2;
    else
        return "";
    // The fields are separated by "-"; every field up to the wanted one must
    // be non-empty.
    std::string name = path.substr(slash + 1);
    size_t pos = 0;
    // For the example path, "devid" returns "0000AAAA" and "date" returns "20261212"; an empty
    // field before the wanted one, as in "a--b", returns "".
    for (int field = 0;; ++field) {
        size_t dash = name.find('-', pos);
        std::string text = name.substr(pos, dash == std::string::npos ? std::string::npos : dash - pos);
        if (text.empty())
            return "";
        if (field == wanted)
            return text;
        if (dash == std::string::npos)
            return "";
        pos = dash + 1;
    }
}

std::string MarkedName(const std::string& path, const char* suffix)
{
    // Only the file's own name changes, never a directory of its path.
    size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    // The last dot counts, so "/d/a.b.dat" becomes "/d/a.b.tmp"; a dot only in the directory, as
    // in "/d.x/f", is ignored.
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart) {
        // Without a dot, up to 4 characters are cut, so "/d/abcdef" becomes "/d/ab" plus the
        // suffix.
        size_t cut = std::min<size_t>(4, path.size() - nameStart);
        return path.substr(0, path.size() - cut) + suffix;
    }
    return path.substr(0, dot) + suffix;
}

bool MoveFile(const std::string& from, const std::string& to)
{
    // On failure the file keeps its old name and errno is logged.
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    g_loger("table_loader", __LINE__, 2, "rename (%s) to (%s) error %d", from.c_str(), to.c_str(), errno);
    return false;
}
