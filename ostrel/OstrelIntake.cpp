// Memory file intake: which files of a device directory are loaded in this
// pass, in which order, how they are marked afterwards, and the conversion queue.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/Format.h"
#include "common/frame.h"
#include "common/paths.h"
#include "common/qoe_center_log.h"
#include "ostrel/Ostrel.h"

namespace {

// Files taken from one device directory in one pass.
const size_t FILES_PER_PASS = 2;

}  // namespace

int my_select(const struct dirent* entry)
{
    return strstr(entry->d_name, "dat") != nullptr;
}

bool COstrel::IsLoadFile(const std::string& name)
{
    size_t dash1 = name.find('-');
    if (name.empty() || dash1 == std::string::npos)
        return false;
    std::string device = name.substr(0, dash1);
    if (device.size() != 8 || !ULIT::isXdigit(device.c_str()))
        return false;
    size_t dash2 = name.find('-', dash1 + 1);
    if (dash2 == std::string::npos || name.size() - (dash2 + 1) < 8)
        return false;
    if (!ULIT::isValidDate(name.substr(dash2 + 1, 8).c_str()))
        return false;
    size_t dash3 = name.find('-', dash2 + 1);
    if (dash3 == std::string::npos || name.size() - (dash3 + 1) < 6)
        return false;
    if (!ULIT::isValidTime(name.substr(dash3 + 1, 6).c_str()))
        return false;
    size_t dot = name.find('.', dash3 + 1);
    if (dot == std::string::npos)
        return false;
    return name.compare(dot + 1, std::string::npos, "dat") == 0;
}

bool COstrel::IsTableNameConflict(std::list<std::string>& list, std::string& path)
{
    if (list.empty())
        return false;
    std::string table = GetItemFromName(path, "tablename");
    std::string db = GetItemFromName(path, "dbname");
    for (std::string& entry : list) {
        if (GetItemFromName(entry, "tablename") == table && GetItemFromName(entry, "dbname") == db)
            return true;
    }
    return false;
}

bool COstrel::GetMemFiles(std::string& device)
{
    std::string dir = Format("%s%s", QELVOR_OSTREL_DATA_DIR, device.c_str());
    struct dirent** entries = nullptr;
    int count = scandir(dir.c_str(), &entries, my_select, alphasort);
    if (count < 0) {
        g_loger("Ostrel", __LINE__, 2, "scan dir %s errno %d", dir.c_str(), errno);
        return !m_loadList.empty();
    }
    for (int i = count - 1; i >= 0; --i) {
        std::string name = entries[i]->d_name;
        if (IsLoadFile(name)) {
            std::string path = dir + "/" + name;
            if (m_loadList.size() < FILES_PER_PASS && !IsTableNameConflict(m_loadList, path) &&
                !WaitsForEmptying(path)) {
                m_loadList.push_front(path);
                g_loger("Ostrel", __LINE__, -1, "file %s is push to list", path.c_str());
            }
        }
        free(entries[i]);
    }
    free(entries);
    return !m_loadList.empty();
}

bool COstrel::WaitsForEmptying(std::string& path)
{
    std::string db = GetItemFromName(path, "dbname");
    std::string table = GetItemFromName(path, "tablename");
    if (ReadyToFill(db, table))
        return false;
    g_loger("Ostrel", __LINE__, 3, "file %s waits until its memory table is emptied", path.c_str());
    return true;
}

bool COstrel::LoadMemFiles()
{
    if (m_loadList.empty())
        return false;
    while (!m_loadList.empty()) {
        std::string path = m_loadList.front();
        m_loadList.pop_front();
        if (WaitsToBeEmptied(GetItemFromName(path, "dbname"), GetItemFromName(path, "tablename"))) {
            // Left over from an interrupted pass: it stays ".dat" and waits.
            g_loger("Ostrel", __LINE__, 3, "file %s waits until its memory table is emptied", path.c_str());
            continue;
        }
        if (!LoadOneMemFile(path)) {
            // A lost server says nothing about the file: it stays to be tried
            // again, and its load record tells whether its rows arrived.
            if (!m_pSql->isDBAlive()) {
                g_loger("Ostrel", __LINE__, 2, "database connection lost, %s stays to be loaded again",
                        path.c_str());
                return false;
            }
            RemoveOneMemFile(path, ".err");
            return false;
        }
        AddToConvert(path);
        if (!IsPreConverted(path) || !FinishTaggedMemFile(GetItemFromName(path, "filepath")))
            RemoveOneMemFile(path, ".mid");
    }
    return true;
}

void COstrel::RemoveOneMemFile(std::string& path, const std::string& ext)
{
    std::string full = GetItemFromName(path, "filepath");
    if (full.empty())
        return;
    size_t dot = full.rfind('.');
    std::string renamed = (dot == std::string::npos ? full : full.substr(0, dot)) + ext;
    // A failed rename leaves the ".dat" name: the file comes back in a later
    // pass, where its load record keeps it from being loaded again.
    if (rename(full.c_str(), renamed.c_str()) != 0)
        g_loger("Ostrel", __LINE__, 2, "rename %s to %s failed errno %d", full.c_str(), renamed.c_str(),
                errno);
}

bool COstrel::AddToConvert(std::string& path)
{
    // One queued file stands for its whole memory table, but only within one
    // database: a file of another device's table of the same name must be
    // queued itself, or that table's rows would wait for a file that may never
    // come.
    std::string table = GetItemFromName(path, "tablename");
    std::string db = GetItemFromName(path, "dbname");
    for (auto it = m_convertList.rbegin(); it != m_convertList.rend(); ++it) {
        if (GetItemFromName(*it, "tablename") == table && GetItemFromName(*it, "dbname") == db) {
            g_loger("Ostrel", __LINE__, 3, "file (%s) conflict with (%s)", path.c_str(), it->c_str());
            return true;
        }
    }
    m_convertList.push_back(path);
    return true;
}
