/*
 * Tests the profile functions against files in a per-test scratch directory, comparing both the
 * values returned and the exact bytes left on disk. Table-driven cases cover lookups (ReadCase)
 * and rewrites (RewriteCase). Each case writes its input file, makes one call, then releases the
 * profile, so the next case loads the file from disk instead of reusing the lines held in memory.
 * Further tests cover number and hex decoding, read-back across a release, and the write-back when
 * a call names a different file. Others cover section lookup through the hash slot index, files
 * that cannot be opened or written, and a write error reported through errno at release.
 */
#include "mervo/inifile.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "mervo/jhash.h"

namespace {

// Returns the whole file as bytes. A file that is absent or cannot be opened gives an empty
// string, which the tests use to see that nothing was written yet.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps the case inputs exact: CR, LF and embedded NUL bytes reach the file as given.
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch directory of the build tree, one per test; the profile is
// released after every test so that no state crosses between them.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // One directory per test name, emptied first, so files left by an earlier run cannot
        // change a result.
        m_dir = std::string(QELVOR_BINARY_DIR) + "/mervo/inifile_test/" + info->name();
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override
    {
        // Releasing before the directory goes means pending changes are written now, and the next
        // test does not start with this test's file still held.
        ini_release();
        std::filesystem::remove_all(m_dir);
    }
    std::string path(const char* name) const { return m_dir + "/" + name; }

    std::string get(const char* section, const char* key, const char* def, const std::string& file,
                    int size = 256)
    {
        // The buffer is prefilled with 'X', so bytes the call did not write would show in the
        // result. size is passed through unchanged, so cases can check the dst_len - 1 cut.
        std::vector<char> dst(static_cast<size_t>(size), 'X');
        return ini_getstring(section, key, def, dst.data(), size, file.c_str());
    }

    std::string m_dir;
};

struct ReadCase {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    const char* def;
    int size;
    std::string expected;
};

// 70000 bytes, a line longer than 65535. It is used to check that long lines are read and
// rewritten whole.
const std::string kLongValue(70000, 'v');

// Each case gives the file bytes, the lookup, dst_len and the expected string. Worked cut: with
// size 4, the value abcdef gives abc, which is three bytes plus the terminator.
const ReadCase kReadCases[] = {
    {"indented key with blanks around =", "[a]\n   key = value\n", "a", "key", "d", 256, "value"},
    {"tabs and blanks before the value", "[a]\nk=\t \tv w \n", "a", "k", "d", 256, "v w "},
    {"key and section ignore case", "[Sec]\nKEY=v\n", "Sec", "key", "d", 256, "v"},
    {"longer key is another key", "[a]\nkeyx=1\n", "a", "key", "d", 256, "d"},
    {"only the named section", "[a]\nx=1\n[b]\nk=2\n", "a", "k", "d", 256, "d"},
    {"first of two equal keys", "[a]\nk=1\nK=2\n", "a", "k", "d", 256, "1"},
    {"comment is not a key", "[a]\n;k=1\n#k=2\n", "a", "k", "d", 256, "d"},
    {"value keeps its =", "[a]\nk=x=y\n", "a", "k", "d", 256, "x=y"},
    {"CR LF line ends", "[a]\r\nk=v\r\n", "a", "k", "d", 256, "v"},
    {"text after the header", "[a] ; note\nk=v\n", "a", "k", "d", 256, "v"},
    {"name up to the last ]", "[a]b]\nk=v\n", "a]b", "k", "d", 256, "v"},
    {"missing section gives the default", "[a]\nk=v\n", "b", "k", "def", 256, "def"},
    {"no default gives empty", "[a]\nk=v\n", "a", "z", nullptr, 256, ""},
    {"value cut to the buffer", "[a]\nk=abcdef\n", "a", "k", "d", 4, "abc"},
    {"default cut to the buffer", "[a]\n", "a", "k", "defaults", 4, "def"},
    {"empty value", "[a]\nk=\n", "a", "k", "d", 256, ""},
    {"line longer than any buffer", "[a]\nk=" + kLongValue + "\n", "a", "k", "d", 80000, kLongValue},
    {"binary garbage", std::string("\x00[a]\xff\n\x01k=\x80\n[a\n", 14), "a", "k", "d", 256, "d"},
    {"NUL ends a line", std::string("[a]\nk=v\0w\n", 10), "a", "k", "d", 256, "v"},
};

// One path is reused for every case. Writing it anew and releasing after each lookup makes each
// case load its own file.
TEST_F(IniFileTest, GetStringFindsValuesAndDefaults)
{
    for (const ReadCase& c : kReadCases) {
        writeFile(path("read.ini"), c.file);
        EXPECT_EQ(get(c.section, c.key, c.def, path("read.ini"), c.size), c.expected) << c.name;
        ini_release();
    }
}

TEST_F(IniFileTest, NumbersBinaryAndLineBreakEscapes)
{
    const std::string file = path("values.ini");
    // Each key tests one rule. n is a signed number; empty and missing fall back to 7; word has no
    // digits and gives 0, not the default. odd has an odd digit count, bad holds a pair that is
    // not hex, and msg holds backslash escapes.
    writeFile(file, "[v]\nn=-123\nempty=\nword=abc\nhex=00AB7f\nodd=ABC\nbad=AB1G22\nmsg=a\\nb\\rc\\x\n");
    EXPECT_EQ(ini_getlong("v", "n", 7, file.c_str()), -123);
    EXPECT_EQ(ini_getlong("v", "empty", 7, file.c_str()), 7);
    EXPECT_EQ(ini_getlong("v", "missing", 7, file.c_str()), 7);
    EXPECT_EQ(ini_getlong("v", "word", 7, file.c_str()), 0);

    unsigned char buf[8] = {};
    ASSERT_EQ(ini_getbinary("v", "hex", buf, sizeof buf, file.c_str()), 3);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 3), (std::vector<unsigned char>{0x00, 0xAB, 0x7F}));
    ASSERT_EQ(ini_getbinary("v", "odd", buf, sizeof buf, file.c_str()), 2);
    // ABC decodes as the pair AB, then the lone C as one byte, 0x0C.
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 2), (std::vector<unsigned char>{0xAB, 0x0C}));
    // In AB1G22, AB decodes and the pair 1G stops decoding, so one byte is stored.
    EXPECT_EQ(ini_getbinary("v", "bad", buf, sizeof buf, file.c_str()), 1);
    // max 2 caps the three decodable bytes of hex at two.
    EXPECT_EQ(ini_getbinary("v", "hex", buf, 2, file.c_str()), 2);
    EXPECT_EQ(ini_getbinary("v", "missing", buf, sizeof buf, file.c_str()), 0);

    char text[64];
    // Only \n and \r become CR LF; \x keeps both of its characters.
    EXPECT_STREQ(ini_getclrfstr("v", "msg", "", text, sizeof text, file.c_str()), "a\r\nb\r\nc\\x");
}

// change gets the file path and returns the call's result. after is the whole expected file once
// the profile is released.
struct RewriteCase {
    const char* name;
    std::string before;
    std::function<int(const char* file)> change;
    int result;
    std::string after;
};

// The outputs show the rewrite rules: every line ends in CR LF, blank lines and leading white
// space go, blanks after a header stay, and a new key is placed first under its header.
const RewriteCase kRewriteCases[] = {
    {"missing section appended at the end", "[a]\nx=1\n",
     [](const char* f) { return ini_writestring("b", "k", "v", f); }, 0, "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
    {"new key directly under its header", "; top\n[a]\nx=1\n[b]\ny=2\n",
     [](const char* f) { return ini_writestring("a", "k", "v", f); }, 0,
     "; top\r\n[a]\r\nk=v\r\nx=1\r\n[b]\r\ny=2\r\n"},
    {"key replaced in place", "[a]\n   x = old\n; c\n",
     [](const char* f) { return ini_writestring("a", "X", "new", f); }, 0, "[a]\r\nX=new\r\n; c\r\n"},
    {"blank lines and indentation go, comments stay", "\n; c1\n\n  [a]  \n\n\tx=1\n# c2\r\n\r\n",
     [](const char* f) { return ini_writestring("a", "x", "2", f); }, 0, "; c1\r\n[a]  \r\nx=2\r\n# c2\r\n"},
    {"first file of an empty profile", "", [](const char* f) { return ini_writelong("n", "k", -42, f); }, 0,
     "[n]\r\nk=-42\r\n"},
    {"binary as hex digits", "",
     [](const char* f) {
         const unsigned char data[] = {0x00, 0xAB, 0x7F};
         return ini_writebinary("b", "k", data, 3, f);
     },
     6, "[b]\r\nk=00AB7F\r\n"},
    {"long line kept whole", "[a]\nlong=" + kLongValue + "\n",
     [](const char* f) { return ini_writestring("a", "k", "v", f); }, 0,
     "[a]\r\nk=v\r\nlong=" + kLongValue + "\r\n"},
    {"key removed, others kept", "[a]\nx=1\ny=2\n[b]\nx=3\n",
     [](const char* f) { return ini_rmkey("a", "x", f); }, 0, "[a]\r\ny=2\r\n[b]\r\nx=3\r\n"},
    {"section removed with its comments", "[a]\nx=1\n;c\n[b]\ny=2\n",
     [](const char* f) { return ini_rmsection("a", f); }, 0, "[b]\r\ny=2\r\n"},
    {"last section removed with the tail", "[a]\nx=1\n[b]\ny=2\n;tail\n",
     [](const char* f) { return ini_rmsection("b", f); }, 0, "[a]\r\nx=1\r\n"},
    {"removed section can be written again", "[a]\nx=1\n[b]\ny=2\n",
     [](const char* f) { return ini_rmsection("a", f) | ini_writestring("a", "z", "3", f); }, 0,
     "[b]\r\ny=2\r\n[a]\r\nz=3\r\n"},
    // Nothing changed: the file keeps its bytes.
    {"absent key", "[a]\nx=1\n", [](const char* f) { return ini_rmkey("a", "y", f); }, 0, "[a]\nx=1\n"},
    {"absent section", "[a]\nx=1\n", [](const char* f) { return ini_rmsection("b", f); }, 0, "[a]\nx=1\n"},
    // Lines that would read back as something else are refused.
    {"line break in a value", "[a]\nx=1\n",
     [](const char* f) { return ini_writestring("a", "x", "1\r\n[evil]\r\ny=2", f); }, -1, "[a]\nx=1\n"},
    {"line break in a section", "[a]\n", [](const char* f) { return ini_writestring("a]\n[b", "x", "1", f); },
     -1, "[a]\n"},
    {"key that starts a header", "[a]\n", [](const char* f) { return ini_writestring("a", "[b]", "1", f); },
     -1, "[a]\n"},
    {"key with leading blank", "[a]\n", [](const char* f) { return ini_writestring("a", " k", "1", f); }, -1,
     "[a]\n"},
};

// The errno check relies on ini_release setting errno to 0 on success, not merely leaving it.
// Otherwise a stale value from an earlier case would fail it.
TEST_F(IniFileTest, RewritesKeepCommentsAndOrderWithExactBytes)
{
    const std::string file = path("rewrite.ini");
    for (const RewriteCase& c : kRewriteCases) {
        writeFile(file, c.before);
        EXPECT_EQ(c.change(file.c_str()), c.result) << c.name;
        EXPECT_EQ(ini_release(), 0) << c.name;
        EXPECT_EQ(errno, 0) << c.name;
        EXPECT_EQ(readFile(file), c.after) << c.name;
    }
}

TEST_F(IniFileTest, WrittenValuesReadBackBeforeAndAfterRelease)
{
    const std::string file = path("values.ini");
    // 3000 bytes is more than the 2047 that ini_writebinary takes, so the write is cut: 2047 bytes
    // give 4094 hex digits.
    std::vector<unsigned char> data(3000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(ini_writebinary("b", "blob", data.data(), static_cast<int>(data.size()), file.c_str()), 4094);
    EXPECT_EQ(ini_writestring("s", "k", "v1", file.c_str()), 0);
    // Read before release, so the value comes from the lines held in memory.
    EXPECT_EQ(get("s", "k", "", file), "v1");
    EXPECT_EQ(ini_release(), 0);
    // Read after release, so the file is loaded again from disk.
    EXPECT_EQ(get("s", "k", "", file), "v1");

    std::vector<unsigned char> back(4000);
    // The buffer of 4000 shows that the count comes from the stored value, 2047 bytes, not from
    // max.
    ASSERT_EQ(ini_getbinary("b", "blob", back.data(), static_cast<int>(back.size()), file.c_str()), 2047);
    // Only the prefix that was written is compared.
    back.resize(2047);
    data.resize(2047);
    EXPECT_EQ(back, data);
}

TEST_F(IniFileTest, OpeningAnotherFileWritesTheFirst)
{
    const std::string first = path("first.ini"), second = path("second.ini");
    writeFile(second, "[s]\nk=2\n");
    EXPECT_EQ(ini_writestring("s", "k", "1", first.c_str()), 0);
    EXPECT_EQ(readFile(first), "");  // not written yet
    // Naming second releases first, so its pending line is written before second is read.
    EXPECT_EQ(get("s", "k", "", second), "2");
    EXPECT_EQ(readFile(first), "[s]\r\nk=1\r\n");
    // Going back to first releases second. Since second was only read, it is not rewritten.
    EXPECT_EQ(get("s", "k", "", first), "1");
    EXPECT_EQ(readFile(second), "[s]\nk=2\n");  // only read: untouched
}

TEST_F(IniFileTest, SectionLookupSearchesOnlyTheSlotOfTheExactName)
{
    // Two spellings of one name in the same index slot, and a third spelling
    // in another slot.
    std::string sameSlot, otherSlot;
    // The loop stops once both kinds of number are found, trying at most 100000. The slot is
    // _hash_val over the name as spelled.
    for (int i = 0; i < 100000 && (sameSlot.empty() || otherSlot.empty()); ++i) {
        const std::string n = std::to_string(i);
        std::string& found =
            _hash_val(("sec" + n).c_str()) == _hash_val(("SEC" + n).c_str()) ? sameSlot : otherSlot;
        if (found.empty())
            found = n;
    }
    ASSERT_FALSE(sameSlot.empty());
    const std::string file = path("slots.ini");
    writeFile(file, "[sec" + sameSlot + "]\nk=1\n[sec" + otherSlot + "]\nk=2\n");
    // The lookup ignores case, but searches only the slot of the spelling asked for. SEC<n> finds
    // sec<n> here because both spellings hash to one slot.
    EXPECT_EQ(get(("SEC" + sameSlot).c_str(), "k", "none", file), "1");
    // sec<n> lies in another slot than SEC<n>, so the default comes back even though the names
    // match ignoring case.
    EXPECT_EQ(get(("SEC" + otherSlot).c_str(), "k", "none", file), "none");
}

TEST_F(IniFileTest, UnopenableFileGivesDefaultsAndRefusesChanges)
{
    // Three paths that cannot be opened as files: one in a missing directory, the scratch
    // directory itself, and a name of over 4100 characters.
    const std::string missingDir = path("no/such/dir.ini");
    const std::string tooLong = path("") + std::string(4100, 'x');
    for (const std::string& file : {missingDir, m_dir, tooLong}) {
        EXPECT_EQ(get("a", "k", "def", file), "def") << file;
        EXPECT_EQ(ini_getlong("a", "k", 5, file.c_str()), 5) << file;
        EXPECT_EQ(ini_writestring("a", "k", "v", file.c_str()), -1) << file;
        EXPECT_EQ(ini_rmkey("a", "k", file.c_str()), -1) << file;
        EXPECT_EQ(ini_rmsection("a", file.c_str()), -1) << file;
        // ini_writebinary reports failure as 0 digits written, not as -1.
        EXPECT_EQ(ini_writebinary("a", "k", reinterpret_cast<const unsigned char*>("x"), 1, file.c_str()), 0);
    }
    // Refused changes leave nothing on disk: not even the missing directory is created.
    EXPECT_FALSE(std::filesystem::exists(missingDir));
    char untouched[] = "old";
    // With dst_len 0 the buffer keeps its bytes, and dst is still returned.
    EXPECT_STREQ(ini_getstring("a", "k", "def", untouched, 0, path("a.ini").c_str()), "old");
    EXPECT_EQ(ini_getstring("a", "k", "def", nullptr, 10, path("a.ini").c_str()), nullptr);
    // A null section gives the default.
    EXPECT_EQ(get(nullptr, "k", "def", path("a.ini")), "def");
    EXPECT_EQ(ini_writestring("a", "k", nullptr, path("a.ini").c_str()), -1);
}

// A directory under /tmp that other users may traverse (but not list), removed
// with its contents at the end of the scope. The build tree may lie below a
// directory that only its owner can enter (a clone in root's home).
class SharedTempDir {
public:
    // mkdtemp creates the directory with mode 0700. Changing it to 0711 lets the child's
    // unprivileged user reach ro.ini by its full path. On either failure m_path stays empty, which
    // the test checks before use.
    SharedTempDir()
    {
        char name[] = "/tmp/qelvor-inifile.XXXXXX";
        if (mkdtemp(name) == nullptr)
            return;
        if (chmod(name, 0711) != 0) {
            rmdir(name);
            return;
        }
        m_path = name;
    }
    ~SharedTempDir()
    {
        if (!m_path.empty())
            std::filesystem::remove_all(m_path);
    }
    // Copies are deleted, since two owners would each remove the same directory.
    SharedTempDir(const SharedTempDir&) = delete;
    SharedTempDir& operator=(const SharedTempDir&) = delete;
    const std::string& path() const { return m_path; }  // empty when it could not be made

private:
    std::string m_path;
};

TEST_F(IniFileTest, ReadOnlyFileReadsButRefusesChanges)
{
    // The child below reads the file as an unprivileged user.
    SharedTempDir shared;
    ASSERT_FALSE(shared.path().empty()) << strerror(errno);
    const std::string file = shared.path() + "/ro.ini";
    writeFile(file, "[a]\nk=v\n");
    // The file is read-only for everyone. The child drops root, so it is refused like any other
    // user.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    // Root may write any file: check as an unprivileged user in a child.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(2);
            char dst[16];
            bool ok = std::string(ini_getstring("a", "k", "", dst, sizeof dst, file.c_str())) == "v" &&
                      ini_writestring("a", "k", "w", file.c_str()) == -1 &&
                      ini_rmkey("a", "k", file.c_str()) == -1 && ini_rmsection("a", file.c_str()) == -1 &&
                      ini_release() == 0;
            _exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The parent still sees the original LF bytes, so nothing was rewritten.
    EXPECT_EQ(readFile(file), "[a]\nk=v\n");
}

TEST_F(IniFileTest, WriteErrorAppearsAtReleaseThroughErrno)
{
    const std::string file = path("big.ini");
    // A 100-byte value makes the file far longer than the 20-byte limit set below.
    EXPECT_EQ(ini_writestring("section", "key", std::string(100, 'v').c_str(), file.c_str()), 0);
    // Files may grow to 20 bytes only: the write at release fails.
    struct sigaction ignore = {}, old = {};
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the process.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    struct rlimit limit, saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    limit.rlim_cur = 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    int result = ini_release();
    // errno is copied at once, since setrlimit and sigaction below may change it.
    int error = errno;
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EFBIG);
    // Exactly 20 bytes reach the file: "[section]" plus CR LF is 11, and "key=vvvvv" is 9.
    EXPECT_EQ(readFile(file), "[section]\r\nkey=vvvvv");
}

}  // namespace
