// Data-file names from devices, as the loader reads them: whatever the name,
// a file whose names are accepted gives only plain names and a plain path,
// and its done and failure names stay in its directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/frame.h"
#include "dravik/table_loader.h"
#include "dravik/template.h"

namespace {

// The loader logs to standard output before its log is opened.
const bool kQuiet = freopen("/dev/null", "w", stdout) != nullptr;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)kQuiet;
    std::string name(reinterpret_cast<const char*>(data), size);
    // A directory entry's name holds neither "/" nor NUL.
    if (name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return 0;
    std::string dir = "/wendra/log_data/kpi/0012AB34";
    std::string path = dir + "/" + name;
    for (const char* type : {"", "day", "year"}) {
        CTablePolicy policy({{"load_dir", "/wendra/log_data/kpi"},
                             {"is_date_table", *type ? "1" : "0"},
                             {"table_type", type}});
        CLoadTable loader(policy);
        bool loadable = loader.IsLoadFile(name);
        if (loadable)
            check(loader.GetItemFromPath(path, "devid") == name.substr(0, 8));
        std::string db, table;
        if (loader.FileNames(path, db, table)) {
            check(ULIT::isIdentifier(db) && ULIT::isIdentifier(table) && ULIT::isPlainPath(path));
            check(table.size() <= CLoadTable::MAX_TABLENAME + CLoadTable::MAX_DATE);
        }
    }
    for (const char* suffix : {".tmp", ".err"})
        check(MarkedName(path, suffix).compare(0, dir.size() + 1, dir + "/") == 0);
    std::string out;
    if (FillTemplate(name, {"a", "b"}, out))
        check(out.size() <= name.size() * 2);
    return 0;
}
