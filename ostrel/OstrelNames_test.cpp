// The names that the builder derives from memory files and the choice of files
// a device directory offers.
#include <gtest/gtest.h>

#include <string>

#include "common/paths.h"
#include "ostrel/Ostrel.h"

namespace {

// Accepted names are 8 hexadecimal digits of either case, a dash, a field, a dash, 8 date digits,
// a dash and 6 time digits, with ".dat" as the exact ending.
TEST(OstrelNamesTest, IsLoadFileAcceptsOnlyTheDeviceFileForm)
{
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {
        {"0012AB34-MEM_2013012810005F-20130128-101500.dat", true},
        {"0012ab34-MEM_2013012810005F-20130128-101500.dat", true},
        // Text after the date or the time digits is not examined.
        {"0012AB34-MEM_2013012810005F-20130128x-101500y.dat", true},
        {"012AB34-MEM_2013012810005F-20130128-101500.dat", false},    // seven hex digits
        {"0012AB3G-MEM_2013012810005F-20130128-101500.dat", false},   // not hexadecimal
        {"0012AB345-MEM_2013012810005F-20130128-101500.dat", false},  // nine characters
        {"0012AB34-MEM_2013012810005F-2013012-101500.dat", false},    // seven date digits
        {"0012AB34-MEM_2013012810005F-20130128-10150.dat", false},    // five time digits
        {"0012AB34-MEM_2013012810005F-20130128-101500.DAT", false},   // capital extension
        {"0012AB34-MEM_2013012810005F-20130128-101500.dat.bak", false},
        {"0012AB34-MEM_2013012810005F-20130128-101500.dat ", false},  // trailing blank
        {"0012AB34-MEM_2013012810005F-20130128-101500.mid", false},
        {"0012AB34-MEM_2013012810005F-20130128-101500", false},
        {"0012AB34-MEM_2013012810005F-20130128", false},
        {"0012AB34", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.accepted, COstrel::IsLoadFile(c.name)) << c.name;
}

// Traced example: in "MEM_2013012812345F" positions 13 to 15 hold "234", which becomes "000" and
// gives "MEM_2013012810005F". The 63-character field of T keeps its length: 13 T, then "000", then
// 47 T.
TEST(OstrelNamesTest, GetItemFromNameDerivesPathDatabaseAndTable)
{
    struct Case {
        std::string file;
        const char* key;
        std::string item;
    } cases[] = {
        {"1a2b3c4d-MEM_2013012812345F-20130128-123456.dat", "dbname", "WLAN_1a2b3c4d"},
        {"1a2b3c4d-MEM_2013012812345F-20130128-123456.dat", "tablename", "MEM_2013012810005F"},
        {"/some/dir/1a2b3c4d-MEM_2013012812345F-20130128-123456.dat", "tablename", "MEM_2013012810005F"},
        {"/some/dir/1a2b3c4d-MEM_2013012812345F-20130128-123456.dat", "dbname", "WLAN_1a2b3c4d"},
        {"1a2b3c4d-MEM_2013012812345F-20130128-123456.dat", "filepath",
         QELVOR_OSTREL_DATA_DIR "1a2b3c4d/1a2b3c4d-MEM_2013012812345F-20130128-123456.dat"},
        {"/some/dir/x.dat", "filepath", "/some/dir/x.dat"},
        // Fields shorter than 13 stay; 13 gets "000" appended; 14 and 15 become 16 long.
        {"1a2b3c4d-MEM_20130128-20130128-123456.dat", "tablename", "MEM_20130128"},
        {"1a2b3c4d-MEM_201301281-20130128-123456.dat", "tablename", "MEM_201301281000"},
        {"1a2b3c4d-MEM_2013012812-20130128-123456.dat", "tablename", "MEM_201301281000"},
        {"1a2b3c4d-MEM_20130128123-20130128-123456.dat", "tablename", "MEM_201301281000"},
        {"1a2b3c4d-" + std::string(63, 'T') + "-20130128-123456.dat", "tablename",
         std::string(13, 'T') + "000" + std::string(47, 'T')},
        // A field that does not fit the 64-byte name is refused, not cut.
        {"1a2b3c4d-" + std::string(64, 'T') + "-20130128-123456.dat", "tablename", ""},
        {"-MEM_2013012812345F-20130128-123456.dat", "tablename", ""},
        {"1a2b3c4d-MEM_2013012812345F-20130128-123456.dat", "path", ""},
        {"", "dbname", ""},
    };
    // The cases are not const because GetItemFromName takes the file by non-const reference.
    for (Case& c : cases)
        EXPECT_EQ(c.item, COstrel::GetItemFromName(c.file, c.key)) << c.file << " " << c.key;
}

// Two files conflict when they share a device database and the same table name after the "000"
// rewrite.
TEST(OstrelNamesTest, TableNameConflictNeedsTheSameTableOfTheSameDatabase)
{
    std::list<std::string> queued = {"/d/0012AB34-MEM_2013012810005F-20130128-101500.dat"};
    struct Case {
        std::string path;
        bool conflict;
    } cases[] = {
        {"/d/0012AB34-MEM_2013012810015F-20130128-101600.dat", true},  // positions 13 to 15 differ only
        {"/d/0012AB34-MEM_2013012820005F-20130128-201500.dat", false},
        {"/d/0012AB35-MEM_2013012810005F-20130128-101500.dat", false},
        {"/d/0012AB34-MEM_2013012810005A-20130128-101500.dat", false},
    };
    for (Case& c : cases)
        EXPECT_EQ(c.conflict, COstrel::IsTableNameConflict(queued, c.path)) << c.path;
    std::list<std::string> empty;
    // An empty queue holds nothing to conflict with.
    EXPECT_FALSE(COstrel::IsTableNameConflict(empty, cases[0].path));
}

}  // namespace
