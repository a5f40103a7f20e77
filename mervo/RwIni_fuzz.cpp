// Feeds arbitrary bytes to the INI reader as a file and checks what must hold
// for any input: no crash, a file saved from the result reads back to the
// same sections, keys and values, and a second save is a fixed point.
#include "mervo/RwIni.h"
#include "mervo/RwIni_URL.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// An anonymous in-memory file, reachable by path through /proc.
class MemFile {
public:
    // memfd_create gives a file with no directory entry, and the /proc/self/fd path lets Load and
    // Save, which take paths, reach it.
    MemFile() : fd_(memfd_create("ini", 0))
    {
        if (fd_ < 0) {
            perror("memfd_create");
            abort();
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemFile() { close(fd_); }
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;

    const char* Path() const { return path_.c_str(); }

    void Write(const uint8_t* data, size_t size)
    {
        // Truncating first leaves exactly data in the file, and a short pwrite counts as a
        // failure.
        if (ftruncate(fd_, 0) != 0 || pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) {
            perror("memfd write");
            abort();
        }
    }

    std::string Read() const
    {
        std::string bytes;
        char buf[4096];
        ssize_t n;
        // pread reads from offset 0 in 4096-byte chunks whatever the descriptor's offset is, and
        // stops at end of file or on an error.
        for (off_t at = 0; (n = pread(fd_, buf, sizeof buf, at)) > 0; at += n)
            bytes.append(buf, static_cast<size_t>(n));
        return bytes;
    }

private:
    int fd_;
    std::string path_;
};

// abort makes the fuzzing engine report the current input as a failure.
void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "RwIni_fuzz: %s\n", what);
        abort();
    }
}

// The vectors run in parallel: keys[i] and values[i] belong to sections[i], and values[i][j]
// belongs to keys[i][j], so comparing two models compares names, order and values together.
struct Model {
    std::vector<std::string> sections;
    std::vector<std::vector<std::string>> keys;
    std::vector<std::vector<std::string>> values;
};

// Reads every section, key and value, and pokes the getters at each value.
Model Inspect(CRwIni& ini)
{
    Model m;
    m.sections = ini.GetSections();
    for (const std::string& s : m.sections) {
        m.keys.push_back(ini.GetKeys(s.c_str()));
        std::vector<std::string> values;
        for (const std::string& k : m.keys.back()) {
            values.emplace_back(ini.GetString(s.c_str(), k.c_str()));
            // A 5-byte buffer cuts longer values and checks the copy stays in bounds.
            char small[5];
            ini.GetString(s.c_str(), k.c_str(), small, sizeof small, "d");
            ini.GetLong(s.c_str(), k.c_str(), 0);
            ini.GetULong(s.c_str(), k.c_str(), 0);
            ini.GetULongLong(s.c_str(), k.c_str(), 0);
            char bin[3];
            // Every key listed by GetKeys exists, so GetBin must return 0 whatever text the value
            // holds.
            Check(ini.GetBin(s.c_str(), k.c_str(), bin, sizeof bin) == 0, "GetBin of an existing key");
            // Keys ending in "count" are tried as array counts, and counts above 1000 are skipped
            // to keep each run small; out-of-range counts return null, which free accepts.
            if (k.size() > 5 && k.compare(k.size() - 5, 5, "count") == 0 &&
                ini.GetLong(s.c_str(), k.c_str(), 0) <= 1000) {
                std::string name = k.substr(0, k.size() - 5);
                free(ini.GetStringArray(s.c_str(), name.c_str()));
            }
        }
        m.values.push_back(values);
    }
    return m;
}

bool Same(const Model& a, const Model& b)
{
    return a.sections == b.sections && a.keys == b.keys && a.values == b.values;
}

template <class Ini>
void RoundTrip(MemFile& input)
{
    MemFile first, second, third;
    Ini ini;
    // Inputs that Load rejects are not checked further.
    if (ini.Load(input.Path()) != 0)
        return;
    Model loaded = Inspect(ini);
    // first's path differs from the recorded input path, so Save writes whether or not the object
    // changed.
    Check(ini.Save(first.Path()) == 0, "save");

    Ini again;
    Check(again.Load(first.Path()) == 0, "load of a saved file");
    Check(Same(loaded, Inspect(again)), "a saved file reads back to the same model");
    Check(again.Save(second.Path()) == 0, "second save");

    Ini third_ini;
    Check(third_ini.Load(second.Path()) == 0, "load of the second save");
    Check(third_ini.Save(third.Path()) == 0, "third save");
    // The first save may differ from the raw input; comparing the second and third saves checks
    // that the text stops changing after one load and save.
    Check(second.Read() == third.Read(), "saving is a fixed point after one round");

    // Changes on the loaded object: replace, remove, arrays.
    for (const std::string& s : loaded.sections) {
        ini.SetVal(s.c_str(), "fuzz", s.c_str());
        ini.SetStringArray(s.c_str(), "fz", "x");
        ini.RmArray(s.c_str(), s.substr(0, 2).c_str());
    }
    if (!loaded.sections.empty())
        ini.RmSection(loaded.sections.front().c_str());
    Check(ini.Save(first.Path()) == 0, "save after changes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemFile input;
    input.Write(data, size);
    // The same bytes go to both classes because folded 96-byte names and case-kept 1024-byte names
    // merge keys differently.
    RoundTrip<CRwIni>(input);
    RoundTrip<CRwIni_URL>(input);
    return 0;
}
