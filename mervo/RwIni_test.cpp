/*
 * Exercises CRwIni and CRwIni_URL through real files, each test in a fresh directory of its own.
 * The tests cover parsing of key and section lines, where comments go, the exact saved bytes, name
 * folding and length limits, reloading when a file changes, saving only what changed, save
 * failures, number and hex conversion, arrays, allocator use, running out of memory, and the two
 * flat C function families. Most tests write an input file, load it and compare API results or
 * saved bytes with literal strings. Saved text uses CR LF, " = " between key and value, and a
 * blank line after each section.
 */
#include "mervo/RwIni.h"
#include "mervo/RwIni_URL.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Each test works in its own directory of the build tree.
class RwIniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory is named after the suite and the test, so tests never share files, and it
        // is removed first so files left by an earlier run cannot turn into input.
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::string(QELVOR_BINARY_DIR) + "/test-tmp/RwIni/" + info->test_suite_name() + "." +
               info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    static void Write(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Loads bytes through a file and saves them to another: the saved bytes.
    std::string RoundTrip(const std::string& bytes)
    {
        Write(Path("in.ini"), bytes);
        CRwIni ini;
        // EXPECT is used instead of ASSERT because gtest's ASSERT macros can only be used in
        // functions that return void.
        EXPECT_EQ(ini.Load(Path("in.ini").c_str()), 0);
        EXPECT_EQ(ini.Save(Path("out.ini").c_str()), 0);
        return Read(Path("out.ini"));
    }

    static void SetMtime(const std::string& path, time_t sec, long nsec)
    {
        // utimensat takes the access time and then the modification time; setting both puts the
        // nanosecond part of mtime, which the file stamp compares, under the test's control.
        struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    std::string dir_;
};

TEST_F(RwIniTest, NamesAreFoundWithoutRegardToCaseAndSavedAsWritten)
{
    // The saved file keeps the name as first written ("KEY"), while GetKeys returns the folded
    // lookup name ("key"), and "=" is saved as " = ".
    Write(Path("a.ini"), "[Main]\r\nKEY=1\r\n");
    CRwIni ini(Path("a.ini").c_str());
    EXPECT_TRUE(ini.IsLoadOk());
    EXPECT_STREQ(ini.GetString("main", "key"), "1");
    EXPECT_EQ(ini.GetKeys("MAIN"), Strings{"key"});
    EXPECT_EQ(ini.GetSections(), Strings{"Main"});
    EXPECT_EQ(ini.Save(Path("b.ini").c_str()), 0);
    EXPECT_EQ(Read(Path("b.ini")), "[Main]\r\nKEY = 1\r\n\r\n");
}

TEST_F(RwIniTest, KeyLinesLoseOneSpaceOnEachSideOfTheFirstEquals)
{
    // Only one space on each side of the first '=' is dropped, so "a  =  b" gives key "a " and
    // value " b". Leading whitespace of the line is skipped, trailing whitespace of the value is
    // kept, trailing CRs are dropped, and a line with an empty key is ignored.
    const struct {
        const char* line;
        const char* key;  // lookup name; null: the line is ignored
        const char* value;
    } cases[] = {
        {"a=b", "a", "b"},           {"a = b", "a", "b"},
        {"a  =  b", "a ", " b"},     {"a\t= b", "a\t", "b"},
        {"  Lead = v", "lead", "v"}, {"a=b=c", "a", "b=c"},
        {"a = v \t", "a", "v \t"},   {"a =", "a", ""},
        {"a = v\r\r", "a", "v"},     {"=x", nullptr, nullptr},
        {"  = x", nullptr, nullptr}, {"no equals here", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Write(Path("a.ini"), std::string("[s]\n") + c.line + "\n");
        CRwIni ini(Path("a.ini").c_str());
        if (!c.key) {
            // Comparing with an empty list also shows that a rejected line does not turn into a
            // key under some other name.
            EXPECT_EQ(ini.GetKeys("s"), Strings{}) << '"' << c.line << '"';
            continue;
        }
        EXPECT_EQ(ini.GetKeys("s"), Strings{c.key}) << '"' << c.line << '"';
        EXPECT_STREQ(ini.GetString("s", c.key), c.value) << '"' << c.line << '"';
    }
}

TEST_F(RwIniTest, SectionNameRunsToTheBracketThatEndsTheLine)
{
    // A closing ']' ends the name only when the line end follows it directly: "[a] x" gives "a]
    // x", and "[x]" with no line end keeps its bracket. Without one, the name is the rest of the
    // line without its line end.
    const struct {
        std::string header;
        const char* name;
    } cases[] = {
        {"[x]\r\n", "x"},      {"[ a b ]\n", " a b "}, {"[a]b]\n", "a]b"},
        {"[a] x\n", "a] x"},   {"  [lead]\n", "lead"}, {"[x]", "x]"},  // last line without a line end
        {"[open\r\n", "open"},  // no closing bracket: the rest of the line, without its line end
        {"[]\n", ""},
    };
    for (const auto& c : cases) {
        // A [first] section comes before each header, so the name under test is never the first
        // section of the file.
        Write(Path("a.ini"), "[first]\nk=1\n" + c.header);
        CRwIni ini(Path("a.ini").c_str());
        EXPECT_EQ(ini.GetSections(), (Strings{"first", c.name})) << c.header;
    }
}

TEST_F(RwIniTest, RepeatedSectionsMergeAndTheFirstKeyWins)
{
    // "junk before" lies before any section and is dropped. [a] folds into [A], so its k=2 loses
    // to the k=1 already there, m=3 is added, and the object stays unchanged.
    Write(Path("a.ini"), "junk before=1\n[A]\nk=1\n[B]\nx=1\n[a]\nk=2\nm=3\n");
    CRwIni ini(Path("a.ini").c_str());
    EXPECT_EQ(ini.GetSections(), (Strings{"A", "B"}));
    EXPECT_STREQ(ini.GetString("A", "k"), "1");
    EXPECT_EQ(ini.GetKeys("A"), (Strings{"k", "m"}));
    EXPECT_EQ(ini.ExistKey("B", "junk before"), 0);
    EXPECT_FALSE(ini.IsDirty());
}

TEST_F(RwIniTest, CommentsAreKeptWithTheSectionBeforeThemAndAtTheEnd)
{
    // Comment lines attach to the section before them: "; before B" joins A, and the tail lines
    // join B. On saving, a section's comments follow its header, then come a blank line and the
    // keys.
    const std::string in =
        "; head\r\n"
        "[A]\r\n"
        "  # in A\r\n"
        "k=1\r\n"
        "; before B\r\n"
        "[B]\r\n"
        "x=2\r\n"
        "; tail\r\n"
        "; tail 2\r\n";
    const std::string saved =
        "; head\r\n\r\n"
        "[A]\r\n  # in A\r\n; before B\r\n\r\nk = 1\r\n\r\n"
        "[B]\r\n; tail\r\n; tail 2\r\n\r\nx = 2\r\n\r\n";
    EXPECT_EQ(RoundTrip(in), saved);
    EXPECT_EQ(RoundTrip(saved), saved);  // a saved file reads back to the same model
    // A file holding only a comment saves it, followed by one CR LF.
    EXPECT_EQ(RoundTrip("; only a comment\n"), "; only a comment\n\r\n");
}

TEST_F(RwIniTest, CommentsOfARepeatedSectionAreAllKept)
{
    // Comment text keeps the input's bare LF while generated lines use CR LF. The two comments of
    // the repeated [A] are joined; one CR LF closes the comment block and another closes the empty
    // section.
    EXPECT_EQ(RoundTrip("[A]\n;one\n[B]\n[A]\n;two\n[C]\n"),
              "[A]\r\n;one\n;two\n\r\n\r\n[B]\r\n\r\n[C]\r\n\r\n");
}

TEST_F(RwIniTest, SavedFileHasTheExactBytes)
{
    CRwIni ini;
    // Both the int and long overloads are used; a null value is stored as empty and saved as
    // "dev_name = ".
    EXPECT_EQ(ini.SetVal("0012AB34", "state_conf", 1), 0);
    EXPECT_EQ(ini.SetVal("0012AB34", "state_real", 0L), 0);
    EXPECT_EQ(ini.SetVal("0012AB34", "local_ip", "10.0.0.7"), 0);
    EXPECT_EQ(ini.SetVal("0012AB34", "dev_name", nullptr), 0);
    EXPECT_EQ(ini.SetVal("00000001", "city", "Hangzhou"), 0);
    EXPECT_EQ(ini.SetVal("0012ab34", "STATE_CONF", "0"), 0);  // replaced: moves to the end
    EXPECT_EQ(ini.Save(Path("devstate.ini").c_str()), 0);
    EXPECT_EQ(Read(Path("devstate.ini")),
              "[0012AB34]\r\nstate_real = 0\r\nlocal_ip = 10.0.0.7\r\ndev_name = \r\nSTATE_CONF = 0\r\n\r\n"
              "[00000001]\r\ncity = Hangzhou\r\n\r\n");
    // GetKeys gives the folded lookup name state_conf, while the file kept STATE_CONF as last
    // written.
    EXPECT_EQ(ini.GetKeys("0012AB34"), (Strings{"state_real", "local_ip", "dev_name", "state_conf"}));
}

TEST_F(RwIniTest, NamesCountByTheirFirst96BytesAndTheUrlVariantKeepsCaseAndLength)
{
    // a and b share their first 96 bytes, so CRwIni stores them as one key under the 96-byte
    // lookup name, and the second SetVal replaces the first.
    const std::string base(96, 'k');
    const std::string a = base + "A", b = base + "B";
    CRwIni ini;
    ini.SetVal("S", a.c_str(), "1");
    ini.SetVal("s", b.c_str(), "2");
    EXPECT_EQ(ini.GetKeys("s"), Strings{base});
    EXPECT_STREQ(ini.GetString("S", a.c_str()), "2");

    CRwIni_URL url;
    url.SetVal("S", a.c_str(), "1");
    url.SetVal("S", b.c_str(), "2");
    url.SetVal("S", "Http://Host/Path", "3");
    EXPECT_EQ(url.GetKeys("S"), (Strings{a, b, "Http://Host/Path"}));
    EXPECT_STREQ(url.GetString("S", a.c_str()), "1");
    EXPECT_EQ(url.ExistSection("s"), 0);
    EXPECT_EQ(url.ExistKey("S", "http://host/path"), 0);
    // The URL variant also cuts names: longA and longB differ only in their 1025th byte, so they
    // collide and the second value wins.
    const std::string longA = std::string(1024, 'u') + "A", longB = std::string(1024, 'u') + "B";
    url.SetVal("S", longA.c_str(), "x");
    url.SetVal("S", longB.c_str(), "y");
    EXPECT_STREQ(url.GetString("S", longA.c_str()), "y");
    EXPECT_EQ(url.RmArray("S", "http"), 1);  // case-sensitive prefix: nothing removed
    EXPECT_EQ(url.GetKeys("S").size(), 4u);
    EXPECT_EQ(url.Save(Path("url.ini").c_str()), 0);
    CRwIni_URL back(Path("url.ini").c_str());
    EXPECT_STREQ(back.GetString("S", "Http://Host/Path"), "3");
    // On reload the name is cut to 1024 bytes again, so longA still finds y.
    EXPECT_EQ(back.GetString("S", longA.c_str()), std::string("y"));
}

TEST_F(RwIniTest, LoadReadsAgainOnlyWhenTheFileChanged)
{
    const std::string path = Path("a.ini");
    Write(path, "[s]\nk=1\n");
    // An mtime with a nanosecond part lets later steps change the stamp by 1 ns without waiting.
    SetMtime(path, 1000000000, 1);
    CRwIni ini;
    ASSERT_EQ(ini.Load(path.c_str()), 0);
    ini.SetVal("s", "k", "memory");
    EXPECT_EQ(ini.Load(path.c_str()), 0);  // unchanged on disk: kept as it is in memory
    EXPECT_EQ(ini.Load(nullptr), 0);
    EXPECT_STREQ(ini.GetString("s", "k"), "memory");

    // Rewritten in place with the same size within the same second.
    Write(path, "[s]\nk=2\n");
    SetMtime(path, 1000000000, 2);
    // Only the nanoseconds differ (1 against 2), and that is enough for the stamp to count as
    // changed. The reload drops the unsaved "memory" value and leaves the object unchanged.
    EXPECT_EQ(ini.Load(nullptr), 0);
    EXPECT_STREQ(ini.GetString("s", "k"), "2");
    EXPECT_FALSE(ini.IsDirty());

    // Replaced by a rename with the very same time stamp and size.
    Write(Path("new"), "[s]\nk=3\n");
    SetMtime(Path("new"), 1000000000, 2);
    // After the rename the mtime and size match the stamp, so only the inode, which the stamp also
    // holds, shows the file is another one.
    ASSERT_EQ(rename(Path("new").c_str(), path.c_str()), 0);
    EXPECT_EQ(ini.Load(path.c_str()), 0);
    EXPECT_STREQ(ini.GetString("s", "k"), "3");

    // Save does not record a stamp: the next load reads the file again.
    ini.SetVal("s", "k", "4");
    ASSERT_EQ(ini.Save(nullptr), 0);
    Write(path, "[s]\nk=5\n");
    SetMtime(path, 1000000000, 3);
    EXPECT_EQ(ini.Load(nullptr), 0);
    EXPECT_STREQ(ini.GetString("s", "k"), "5");
}

TEST_F(RwIniTest, PathsDifferingOnlyInCaseAreDifferentFiles)
{
    Write(Path("a.ini"), "[s]\nk=lower\n");
    Write(Path("A.ini"), "[s]\nk=upper\n");
    SetMtime(Path("a.ini"), 1000000000, 0);
    SetMtime(Path("A.ini"), 1000000000, 0);
    CRwIni ini(Path("a.ini").c_str());
    // Load reads A.ini even with an equal mtime because it is not the recorded path. A.ini then
    // becomes the recorded path, which IsFileDiff compares byte for byte.
    EXPECT_EQ(ini.Load(Path("A.ini").c_str()), 0);
    EXPECT_STREQ(ini.GetString("s", "k"), "upper");
    EXPECT_EQ(ini.IsFileDiff(Path("a.ini").c_str()), 1);
    EXPECT_EQ(ini.IsFileDiff(Path("A.ini").c_str()), 0);
    EXPECT_EQ(ini.IsFileDiff(nullptr), 0);
}

TEST_F(RwIniTest, LongPathsAreUsedWhole)
{
    // A path cut to a fixed length would name another file.
    const std::string deep = Path(std::string(200, 'd')) + "/" + std::string(100, 'e');
    fs::create_directories(deep);
    const std::string path = deep + "/state.ini";
    ASSERT_GT(path.size(), 300u);
    CRwIni ini;
    // The file does not exist yet, so Load returns -1, but the whole path is recorded and
    // Save(nullptr) writes there.
    EXPECT_EQ(ini.Load(path.c_str()), -1);
    ini.SetVal("s", "k", "1");
    EXPECT_EQ(ini.Save(nullptr), 0);
    EXPECT_EQ(Read(path), "[s]\r\nk = 1\r\n\r\n");
    // Save records no stamp, so this Load reads the file and IsLoadOk becomes true.
    EXPECT_EQ(ini.Load(path.c_str()), 0);
    EXPECT_TRUE(ini.IsLoadOk());
    EXPECT_EQ(ini.IsFileDiff(path.c_str()), 0);
}

TEST_F(RwIniTest, SaveWritesOnlyWhatChangedUnlessToAnotherPath)
{
    const std::string path = Path("a.ini");
    Write(path, "[s]\nk=1\n");
    CRwIni ini(path.c_str());
    // The file is overwritten behind the object's back. It must stay as it is, because both saves
    // target the recorded path while the object is unchanged.
    Write(path, "untouched");
    EXPECT_EQ(ini.Save(nullptr), 0);
    EXPECT_EQ(ini.Save(path.c_str()), 0);
    EXPECT_EQ(Read(path), "untouched");
    EXPECT_EQ(ini.Save(Path("other.ini").c_str()), 0);
    EXPECT_EQ(Read(Path("other.ini")), "[s]\r\nk = 1\r\n\r\n");

    // RmKey returns 1 only when a key was removed; the emptied section stays and is saved as a
    // bare header.
    EXPECT_EQ(ini.RmKey("s", "k"), 1);
    EXPECT_EQ(ini.RmKey("s", "k"), 0);
    EXPECT_TRUE(ini.IsDirty());
    EXPECT_EQ(ini.Save(nullptr), 0);
    EXPECT_FALSE(ini.IsDirty());
    EXPECT_EQ(Read(path), "[s]\r\n\r\n");
}

TEST_F(RwIniTest, FailedSaveReportsAndKeepsTheChanges)
{
    CRwIni ini;
    ini.SetVal("s", "k", std::string(10000, 'v').c_str());
    // None of the three failures clears the dirty flag, so the changes can still be saved later.
    EXPECT_EQ(ini.Save(nullptr), -1);  // no path recorded
    EXPECT_EQ(ini.Save(Path("missing/dir/a.ini").c_str()), -1);
    EXPECT_EQ(ini.Save("/dev/full"), -1);  // every write fails: no space
    EXPECT_TRUE(ini.IsDirty());
}

TEST_F(RwIniTest, FileThatCannotGrowKeepsTheWholeSectionsWrittenBeforeTheFailure)
{
    // Sections of 37 bytes each: "[s0000]\r\n", "k = <20 digits>\r\n", "\r\n".
    CRwIni ini;
    for (int s = 0; s < 1000; s++) {
        char name[8];
        snprintf(name, sizeof name, "s%04d", s);
        ini.SetVal(name, "k", "01234567890123456789");
    }
    ASSERT_EQ(ini.Save(Path("whole.ini").c_str()), 0);
    const std::string whole = Read(Path("whole.ini"));
    ASSERT_EQ(whole.size(), 37000u);
    // The file size limit stops the writes where a full disk would: the first
    // limit fails only when the last bytes are flushed, the second while
    // sections are still being written.
    for (rlim_t limit : {rlim_t{100}, rlim_t{10000}}) {
        const std::string path = Path("limited.ini");
        ini.SetVal("s0000", "k", "01234567890123456789");  // dirty again
        // Save runs in a child so the file size limit applies only there; ignoring SIGXFSZ makes a
        // write past the limit fail with an error instead of killing the process.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                _exit(2);
            // Exit status 0 means Save returned -1, and 2 means the limit could not be set.
            _exit(ini.Save(path.c_str()) == -1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << limit;
        const std::string saved = Read(path);
        // keep rounds the limit down to whole 37-byte sections: 100 keeps 74 bytes (two sections)
        // and 10000 keeps 9990 (270 sections), so no cut section may remain.
        const size_t keep = limit / 37 * 37;
        EXPECT_EQ(saved.size(), keep) << "limit " << limit;
        // The kept bytes must be a prefix of the full file.
        EXPECT_EQ(saved, whole.substr(0, keep).substr(0, saved.size())) << "limit " << limit;
    }
}

TEST_F(RwIniTest, UnreadableFileLeavesAnEmptyObjectWithItsPath)
{
    const std::string cases[] = {Path("missing.ini"), dir_ /* a directory opens but cannot be read */};
    for (const std::string& path : cases) {
        Write(Path("good.ini"), "[s]\nk=1\n");
        CRwIni ini(Path("good.ini").c_str());
        // The failed load drops the contents of good.ini but records path, so IsFileDiff of path
        // is 0.
        EXPECT_EQ(ini.Load(path.c_str()), -1) << path;
        EXPECT_FALSE(ini.IsLoadOk());
        EXPECT_EQ(ini.IsFileDiff(path.c_str()), 0);
        EXPECT_EQ(ini.GetSections(), Strings{});
        char buf[8] = "xx";
        // For a missing key the default is copied into buf, and the return is "", not buf.
        EXPECT_STREQ(ini.GetString("s", "k", buf, sizeof buf, "def"), "");
        EXPECT_STREQ(buf, "def");
        EXPECT_EQ(ini.GetLong("s", "k", 42), 42);
        EXPECT_EQ(ini.Load(path.c_str()), -1);  // still tried every time
    }
}

TEST_F(RwIniTest, LongLinesAreReadWholeAndNulBytesEndALine)
{
    // The 70000-byte value must be read as one line: its "tail=7[x]" must not start a key or a
    // section.
    const std::string value = std::string(70000, 'v') + "tail=7[x]";
    std::string bytes = "[s]\nk=" + value + "\nj=ab";
    // A NUL ends the line it is in: "cd" is dropped from j's value, and "[t" followed by a NUL
    // names section t.
    bytes += '\0';
    bytes += "cd\n[t";
    bytes += '\0';
    bytes += "u]\nx=1\n";
    Write(Path("a.ini"), bytes);
    CRwIni ini(Path("a.ini").c_str());
    EXPECT_EQ(ini.GetString("s", "k"), value);
    EXPECT_EQ(ini.GetKeys("s"), (Strings{"k", "j"}));
    EXPECT_STREQ(ini.GetString("s", "j"), "ab");
    EXPECT_EQ(ini.GetSections(), (Strings{"s", "t"}));
    EXPECT_STREQ(ini.GetString("t", "x"), "1");

    // A value longer than any line buffer comes back whole from its file.
    const std::string big = std::string(200000, 'w') + "=[y]";
    ini.SetVal("s", "big", big.c_str());
    ASSERT_EQ(ini.Save(Path("b.ini").c_str()), 0);
    CRwIni back(Path("b.ini").c_str());
    EXPECT_EQ(back.GetString("s", "big"), big);
    EXPECT_EQ(back.GetKeys("s"), (Strings{"k", "j", "big"}));
}

TEST_F(RwIniTest, GetStringCopiesWithinTheBufferOrReturnsTheStoredValue)
{
    CRwIni ini;
    ini.SetVal("s", "k", "abcdef");
    char buf[4] = {'?', '?', '?', '?'};
    // With room for 4 bytes, 3 characters are copied and a NUL added, and buf itself is returned.
    EXPECT_EQ(ini.GetString("s", "k", buf, sizeof buf, "d"), buf);
    EXPECT_STREQ(buf, "abc");
    // A null dst or a zero size returns the stored string instead of copying.
    const char* stored = ini.GetString("s", "k", nullptr, 10, "d");
    EXPECT_STREQ(stored, "abcdef");
    EXPECT_STREQ(ini.GetString("s", "k", buf, 0, "d"), "abcdef");
    char small[3];
    EXPECT_STREQ(ini.GetString("s", "none", small, sizeof small, "default"), "");
    // The default is cut to size - 1 bytes just like a value.
    EXPECT_STREQ(small, "de");
    EXPECT_STREQ(ini.GetString(nullptr, "k", small, sizeof small, "x"), "");
    EXPECT_STREQ(ini.GetString("s", nullptr), "");
    // Null names are never found and never stored.
    EXPECT_EQ(ini.SetVal(nullptr, "k", "v"), -1);
    // The two null names fail with different codes: -1 when the section cannot be created, -4 when
    // the record cannot be inserted.
    EXPECT_EQ(ini.SetVal("s", nullptr, "v"), -4);
    EXPECT_EQ(ini.ExistSection(nullptr), 0);
    EXPECT_EQ(ini.RmKey("s", nullptr), 0);
    EXPECT_EQ(ini.RmSection(nullptr), 0);
    EXPECT_EQ(ini.GetKeys("s"), Strings{"k"});
}

TEST_F(RwIniTest, NumbersAreWrittenAsTheirFormatsAndReadBack)
{
    CRwIni ini;
    // 4294967297 is 2^32 + 1, so "%d" of the low 32 bits gives 1. 3000000000 is above 2^31 - 1 and
    // wraps to 3000000000 - 4294967296 = -1294967296.
    ini.SetVal("n", "big", 4294967297L);   // low 32 bits: 1
    ini.SetVal("n", "wrap", 3000000000L);  // low 32 bits as signed
    ini.SetVal("n", "neg", -5L);
    // 4294967295 + 3 is 2^32 + 2, whose low 32 bits give 2.
    ini.SetULong("n", "u", 4294967295UL + 3);  // low 32 bits: 2
    ini.SetULong("n", "umax", 4294967295UL);
    ini.SetULongLong("n", "ull", 18446744073709551615ULL);
    ini.SetVal("n", "empty", "");
    ini.SetVal("n", "text", "12abc");
    ini.SetVal("n", "padded", (std::string(31, '0') + "99").c_str());
    const struct {
        const char* key;
        const char* text;
    } written[] = {{"big", "1"}, {"wrap", "-1294967296"}, {"neg", "-5"},
                   {"u", "2"},   {"umax", "4294967295"},  {"ull", "18446744073709551615"}};
    for (const auto& w : written)
        EXPECT_STREQ(ini.GetString("n", w.key), w.text) << w.key;
    EXPECT_EQ(ini.GetLong("n", "neg", 7), -5);
    // Parsing stops at the first non-digit, so "12abc" gives 12, while an empty value falls back
    // to the default.
    EXPECT_EQ(ini.GetLong("n", "text", 7), 12);
    EXPECT_EQ(ini.GetLong("n", "empty", 7), 7);
    EXPECT_EQ(ini.GetLong("n", "none", 7), 7);
    EXPECT_EQ(ini.GetULong("n", "umax", 7), 4294967295UL);
    EXPECT_EQ(ini.GetULongLong("n", "ull", 7), 18446744073709551615ULL);
    // Cut to 31 characters, the 33-character text is all zeros, so the result is 0, neither 99 nor
    // the default.
    EXPECT_EQ(ini.GetULong("n", "padded", 7), 0UL);  // only the first 31 characters count
    EXPECT_EQ(ini.GetULongLong("n", "empty", 7), 7ULL);
}

TEST_F(RwIniTest, BinaryValuesAreHexDigits)
{
    CRwIni ini;
    const char bytes[] = {0x00, static_cast<char>(0xAB), static_cast<char>(0xFF), 0x10};
    // Each byte becomes two upper-case digits: 00 AB FF 10 gives "00ABFF10". A zero length stores
    // an empty value.
    EXPECT_EQ(ini.SetBin("b", "k", bytes, 4), 0);
    EXPECT_STREQ(ini.GetString("b", "k"), "00ABFF10");
    EXPECT_EQ(ini.SetBin("b", "none", nullptr, 0), 0);
    EXPECT_STREQ(ini.GetString("b", "none"), "");
    // GetBin also reads lower-case digits: "0A1b" gives 0x0A 0x1B.
    ini.SetVal("b", "v", "0A1b");
    ini.SetVal("b", "odd", "0A1");
    ini.SetVal("b", "bad", "zz");

    const struct {
        const char* key;
        int size;
        std::string expected;  // the bytes of dst after the call (dst starts as 8 bytes of '#')
    } cases[] = {
        {"v", 2, std::string("\x0A\x1B######", 8)},  // full: no room for a NUL
        {"v", 3, std::string("\x0A\x1B\0#####", 8)},     {"v", 1, std::string("\x0A#######", 8)},
        {"odd", 4, std::string("\x0A\x01\0#####", 8)},  // a last single digit is one byte
        {"bad", 4, std::string("\0\0######", 8)},       // not checked: non-digits read as 0
        {"k", 8, std::string("\0\xAB\xFF\x10\0###", 8)},
    };
    // dst starts as all '#', so each case shows exactly which bytes GetBin wrote and whether a NUL
    // followed.
    for (const auto& c : cases) {
        char dst[8];
        memset(dst, '#', sizeof dst);
        EXPECT_EQ(ini.GetBin("b", c.key, dst, c.size), 0) << c.key;
        EXPECT_EQ(std::string(dst, sizeof dst), c.expected) << c.key << " size " << c.size;
    }
    char dst[4];
    // For a missing key the default is copied as text, cut to 3 bytes plus a NUL, and the result
    // is still -1.
    EXPECT_EQ(ini.GetBin("b", "missing", dst, sizeof dst, "dflt"), -1);
    EXPECT_STREQ(dst, "dfl");
    EXPECT_EQ(ini.GetBin("b", "v", nullptr, 4), -1);
    EXPECT_EQ(ini.GetBin("b", "v", dst, 0), -1);
}

TEST_F(RwIniTest, ArraysAreACountKeyAndNumberedElements)
{
    CRwIni ini;
    // With no count key there is no array.
    EXPECT_EQ(ini.GetStringArray("s", "ip"), nullptr);
    EXPECT_EQ(ini.SetStringArray("s", "ip", "10.0.0.1"), 0);
    EXPECT_STREQ(ini.GetString("s", "ipcount"), "1");
    EXPECT_STREQ(ini.GetString("s", "ip0"), "10.0.0.1");
    const char** items = ini.GetStringArray("s", "ip");
    ASSERT_NE(items, nullptr);
    EXPECT_STREQ(items[0], "10.0.0.1");
    EXPECT_EQ(items[1], nullptr);
    free(items);

    EXPECT_EQ(ini.SetStringArray("s", "ip", "10.0.0.2"), 0);
    // The count is forced to 3 while only ip0 and ip1 exist; looking up "IP" also shows that array
    // names fold case.
    ini.SetVal("s", "ipcount", 3);  // element 2 is missing: reads as ""
    items = ini.GetStringArray("s", "IP");
    ASSERT_NE(items, nullptr);
    EXPECT_STREQ(items[1], "10.0.0.2");
    EXPECT_STREQ(items[2], "");
    EXPECT_EQ(items[3], nullptr);
    free(items);
    // 1000001 is one over the 1000000 limit, so no array comes back.
    ini.SetVal("s", "ipcount", 1000001);
    EXPECT_EQ(ini.GetStringArray("s", "ip"), nullptr);

    // ipaddr shares the prefix, so RmArray removes it along with ipcount, ip0 and ip1; the prefix
    // "IP" matches because CRwIni folds case.
    ini.SetVal("s", "ipaddr", "x");
    ini.SetVal("s", "other", "y");
    EXPECT_EQ(ini.RmArray("s", "IP"), 1);
    EXPECT_EQ(ini.GetKeys("s"), Strings{"other"});
    EXPECT_EQ(ini.RmArray("none", "ip"), 0);
}

TEST_F(RwIniTest, ArrayCountsFromTheFileAreTakenAsTheyCome)
{
    // The count is file text: the next count is its low 32 bits plus one,
    // written as a signed decimal, whatever the text held.
    const struct {
        const char* count;
        const char* next;
        const char* element;
    } cases[] = {
        {"9223372036854775807", "0", "ip9223372036854775807"},
        {"-9223372036854775808", "1", "ip-9223372036854775808"},
        {"2147483647", "-2147483648", "ip2147483647"},
        {"-1", "0", "ip-1"},
    };
    // For example, 9223372036854775807 has all 32 low bits set, which is -1 as a signed int, so
    // the next count is 0; 2147483647 + 1 wraps to -2147483648. The element name uses the count
    // text as written.
    for (const auto& c : cases) {
        Write(Path("a.ini"), std::string("[s]\nipcount=") + c.count + "\n");
        CRwIni ini(Path("a.ini").c_str());
        EXPECT_EQ(ini.SetStringArray("s", "ip", "v"), 0) << c.count;
        EXPECT_STREQ(ini.GetString("s", "ipcount"), c.next) << c.count;
        EXPECT_STREQ(ini.GetString("s", c.element), "v") << c.count;
    }
}

TEST_F(RwIniTest, RemovingSectionsAndEverything)
{
    CRwIni ini;
    ini.SetVal("a", "k", "1");
    ini.SetVal("b", "k", "2");
    // RmSection folds case like the lookups, and a second removal finds nothing.
    EXPECT_EQ(ini.RmSection("A"), 1);
    EXPECT_EQ(ini.RmSection("A"), 0);
    EXPECT_EQ(ini.ExistSection("b"), 1);
    // RmAll marks the object changed, unlike Release, which clears the dirty flag.
    EXPECT_EQ(ini.RmAll(), 1);
    EXPECT_EQ(ini.GetSections(), Strings{});
    EXPECT_TRUE(ini.IsDirty());
    ini.SetVal("c", "k", "3");  // the section table comes back
    EXPECT_EQ(ini.GetSections(), Strings{"c"});
    ini.Release();
    EXPECT_EQ(ini.GetSections(), Strings{});
    EXPECT_FALSE(ini.IsDirty());
}

// Heap-backed block allocator that remembers what it handed out.
class TrackingAlloc : public CBlockAlloc {
public:
    // Frees whatever is still tracked, so nothing leaks; this call also adds to freeAlls.
    ~TrackingAlloc() { FreeAll(); }
    void* Alloc(size_t size) override { return Track(malloc(size)); }
    void* Calloc(size_t count, size_t size) override { return Track(calloc(count, size)); }
    void* Realloc(void* ptr, size_t size) override
    {
        live.erase(ptr);
        return Track(realloc(ptr, size));
    }
    void Free(void* ptr) override
    {
        live.erase(ptr);
        free(ptr);
    }
    void FreeAll() override
    {
        for (void* p : live)
            free(p);
        live.clear();
        freeAlls++;
    }
    std::set<void*> live;
    int freeAlls = 0;

private:
    void* Track(void* p)
    {
        // Failed allocations return null and are never recorded.
        if (p)
            live.insert(p);
        return p;
    }
};

TEST_F(RwIniTest, AllocatorSuppliesRecordsAndIsClearedAtOnce)
{
    std::string text;
    for (int s = 0; s < 30; s++) {
        text += "[sec" + std::to_string(s) + "]\n";
        for (int k = 0; k < 15; k++)
            text += "key" + std::to_string(k) + "=v\n";
    }
    Write(Path("a.ini"), text);
    {
        TrackingAlloc alloc;
        CRwIni ini(&alloc);
        ASSERT_EQ(ini.Load(Path("a.ini").c_str()), 0);
        // More live blocks than the 450 keys shows that the records come from the allocator.
        EXPECT_GT(alloc.live.size(), 30u * 15u);
        EXPECT_EQ(ini.RmSection("sec3"), 1);
        ini.SetVal("sec4", "key1", "new");
        ASSERT_EQ(ini.Save(Path("b.ini").c_str()), 0);
        int before = alloc.freeAlls;
        ini.Release();
        // Release calls FreeAll exactly once and leaves no tracked block.
        EXPECT_EQ(alloc.freeAlls, before + 1);
        EXPECT_TRUE(alloc.live.empty());
    }
    {
        TrackingAlloc alloc;
        CRwIni_URL url(&alloc);
        ASSERT_EQ(url.Load(Path("b.ini").c_str()), 0);
        // b.ini has 29 sections because sec3 was removed before the save, and SetVal moved key1 to
        // the end of sec4.
        EXPECT_EQ(url.GetSections().size(), 29u);
        EXPECT_STREQ(url.GetString("sec4", "key1"), "new");
        EXPECT_EQ(url.GetKeys("sec4").back(), "key1");
    }
}

// Gives out a fixed number of blocks, then none.
class RationedAlloc : public TrackingAlloc {
public:
    // Only Alloc and Calloc are rationed; Realloc and Free pass straight through.
    explicit RationedAlloc(int blocks) : left(blocks) {}
    void* Alloc(size_t size) override { return Take() ? TrackingAlloc::Alloc(size) : nullptr; }
    void* Calloc(size_t count, size_t size) override
    {
        return Take() ? TrackingAlloc::Calloc(count, size) : nullptr;
    }

private:
    // With the post-decrement, a ration of 2 lets the first two calls succeed and every later one
    // fail.
    bool Take() { return left-- > 0; }
    int left;
};

TEST_F(RwIniTest, RunningOutOfMemoryStopsAtTheSectionOrSkipsTheKey)
{
    Write(Path("a.ini"), "[a]\nk1=1\nk2=2\n[b]\nk1=1\n[c]\nk1=1\nk2=2\n");
    const Strings all{"a", "b", "c"};
    bool stopped = false, skipped = false;
    // Each ration runs out at a different allocation, from the very first one up to the 40th.
    for (int blocks = 0; blocks < 40; blocks++) {
        RationedAlloc alloc(blocks);
        CRwIni ini(&alloc);
        int rc = ini.Load(Path("a.ini").c_str());
        Strings sections = ini.GetSections();
        // -2 means a section could not be created and loading stopped; the sections made so far
        // must be the first ones of a, b, c.
        if (rc == -2) {
            stopped = true;
            EXPECT_FALSE(ini.IsLoadOk());
            ASSERT_LT(sections.size(), all.size()) << blocks;
            EXPECT_EQ(sections, Strings(all.begin(), all.begin() + sections.size())) << blocks;
        } else {
            ASSERT_EQ(rc, 0) << blocks;
            EXPECT_TRUE(ini.IsLoadOk());
            EXPECT_EQ(sections, all) << blocks;
        }
        for (const std::string& s : sections) {
            for (const std::string& k : ini.GetKeys(s.c_str())) {
                // Each surviving key holds its own number ("k1" holds "1"), so a key is either
                // whole or absent.
                EXPECT_STREQ(ini.GetString(s.c_str(), k.c_str()), k.substr(1).c_str()) << blocks;
            }
            // skipped marks a successful load that lost a key (b has one key, a and c have two);
            // the test needs both outcomes somewhere in the range.
            skipped = skipped || (rc == 0 && ini.GetKeys(s.c_str()).size() < (s == "b" ? 1u : 2u));
        }
    }
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(skipped);
}

TEST_F(RwIniTest, FlatFunctionsWorkOnTheirHiddenObjects)
{
    const std::string a = Path("a.ini"), b = Path("b.ini"), c = Path("c.ini");
    Write(a, "[s]\nk=1\n");
    EXPECT_EQ(RwIni_Load(a.c_str()), 0);
    EXPECT_EQ(RwIni_GetLong("s", "k", 0), 1);
    EXPECT_EQ(RwIni_SetLong("s", "n", 5), 0);
    EXPECT_EQ(RwIni_SetString("s", "t", "x"), 0);
    EXPECT_EQ(RwIni_SetBin("s", "b", "\x01\x02", 2), 0);
    char buf[8];
    EXPECT_STREQ(RwIni_GetString("s", "t", buf, sizeof buf, ""), "x");
    EXPECT_EQ(RwIni_GetBin("s", "b", buf, 2, nullptr), 0);
    EXPECT_EQ(RwIni_ExistSection("S"), 1);
    EXPECT_EQ(RwIni_ExistKey("s", "N"), 1);
    EXPECT_EQ(RwIni_RmKey("s", "n"), 1);
    EXPECT_EQ(Read(a), "[s]\nk=1\n");  // nothing saved yet
    EXPECT_EQ(RwIni_Save(nullptr), 0);
    // RwIni_Save(nullptr) writes to the recorded a.ini because the hidden object was changed.
    EXPECT_EQ(Read(a), "[s]\r\nk = 1\r\nt = x\r\nb = 0102\r\n\r\n");
    EXPECT_EQ(RwIni_RmSection("s"), 1);
    // After Release the hidden object is empty, while a.ini keeps what was saved.
    RwIni_Release();
    EXPECT_EQ(RwIni_ExistSection("s"), 0);

    // The rwini_ family writes a file when another one is addressed, and at release.
    EXPECT_EQ(rwini_SetString("s", "k", "2", a.c_str()), 0);
    EXPECT_EQ(rwini_SetLong("s", "first", 1, b.c_str()), 0);  // b does not exist yet
    // Addressing b saved a, with k appended after the keys already in the file.
    EXPECT_EQ(Read(a), "[s]\r\nt = x\r\nb = 0102\r\nk = 2\r\n\r\n");
    EXPECT_EQ(rwini_SetLong("s", "second", 2, b.c_str()), 0);  // the first change is kept
    EXPECT_EQ(rwini_SetBin("s", "bin", "\xAB", 1, b.c_str()), 0);
    EXPECT_EQ(rwini_GetLong("s", "first", 0, b.c_str()), 1);
    EXPECT_EQ(rwini_GetBin("s", "bin", buf, 1, nullptr, b.c_str()), 0);
    EXPECT_EQ(buf[0], static_cast<char>(0xAB));
    EXPECT_EQ(rwini_ExistKey("s", "second", b.c_str()), 1);
    EXPECT_EQ(rwini_RmKey("s", "second", b.c_str()), 1);
    EXPECT_STREQ(rwini_GetString("s", "k", buf, sizeof buf, "d", a.c_str()), "2");  // saves b
    EXPECT_EQ(Read(b), "[s]\r\nfirst = 1\r\nbin = AB\r\n\r\n");
    EXPECT_EQ(rwini_ExistSection("s", c.c_str()), 0);
    EXPECT_EQ(rwini_SetString("x", "y", "z", c.c_str()), 0);
    // x is removed before release, so nothing of it reaches c.
    EXPECT_EQ(rwini_RmSection("x", c.c_str()), 1);
    EXPECT_EQ(rwini_SetString("t", "y", "z", c.c_str()), 0);
    rwini_Release();
    EXPECT_EQ(Read(c), "[t]\r\ny = z\r\n\r\n");

    // Without unsaved changes, a file changed on disk is read again.
    EXPECT_EQ(rwini_GetLong("s", "first", 0, b.c_str()), 1);
    Write(b, "[s]\nfirst=9\n");
    // The hidden object has no unsaved change after reading b, so the new mtime makes the next
    // call read the 9.
    SetMtime(b, 1000000000, 5);
    EXPECT_EQ(rwini_GetLong("s", "first", 0, b.c_str()), 9);
    rwini_Release();
}

}  // namespace
