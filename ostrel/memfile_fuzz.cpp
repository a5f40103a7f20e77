// Feeds arbitrary bytes to the kind F pre-conversion as a memory file and
// checks what stays on disk for any input: the delivered file is untouched
// until its finish; then the tagged copy stands under the ".mid" name, made of
// whole tagged records, and the delivered bytes survive whole under the ".err"
// name exactly when the tagged file is smaller.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/qoe_center_log.h"
#include "ostrel/Ostrel.h"
#include "ostrel/tourlocaluser.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The scratch directory, removed when the process ends.
const std::string* g_scratch = nullptr;

void RemoveScratch()
{
    std::filesystem::remove_all(*g_scratch);
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string dir = [] {
        char name[] = "/dev/shm/memfile_fuzz_XXXXXX";  // tmpfs: many small renames
        Check(mkdtemp(name) != nullptr, "scratch directory");
        // The conversion's file sizes go to a log file, not to standard output.
        g_loger.Init((std::string(name) + "/log/").c_str());
        g_scratch = new std::string(name);
        atexit(RemoveScratch);
        return std::string(name);
    }();
    static TourLocalUser* tour = [] {
        std::string list = dir + "/localtour.csv";
        std::ofstream(list) << "1380571\n";
        TourSources sources;
        sources.prefixList = list;
        TourLocalUser* t = new TourLocalUser(sources);
        t->LoadConfig(list);
        return t;
    }();

    const std::string stem = dir + "/0012AB34-MEM_2013012810005F-20130128-101500";
    const std::string path = stem + ".dat";
    for (const char* suffix : {".err", ".mid", ".tag"})
        unlink((stem + suffix).c_str());
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << input;

    Check(ConvertMemFile(path, *tour), "conversion of a readable file");
    Check(ReadAll(path) == input, "delivered file untouched before the load");
    const std::string tagged = ReadAll(stem + ".tag");
    Check(FinishTaggedMemFile(path), "tagged copy found");
    Check(!Exists(path) && !Exists(stem + ".tag"), "only the done names left");
    Check(ReadAll(stem + ".mid") == tagged, "tagged copy under the done name");
    if (Exists(stem + ".err")) {
        Check(ReadAll(stem + ".err") == input, "delivered bytes kept whole");
        Check(tagged.size() < input.size(), "kept only for a smaller result");
    } else {
        Check(tagged.size() >= input.size(), "smaller result keeps the delivered file");
    }
    for (size_t at = 0, end; at < tagged.size(); at = end + 1) {
        end = tagged.find('\n', at);
        Check(end != std::string::npos, "whole records");
        const std::string record = tagged.substr(at, end - at);
        size_t tabs = 0;
        for (char c : record)
            tabs += c == '\t';
        Check(tabs == TourLocalUser::RECORD_FIELDS, "11 fields and a tag");
    }
    return 0;
}
