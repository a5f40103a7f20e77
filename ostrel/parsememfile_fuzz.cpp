// Feeds arbitrary bytes to the kind F record tagger as a memory file and
// checks its output for any input: only records of 11 non-empty fields and a
// tag 0, 1 or 2, no more records than input lines, each made of the fields of
// one input line, and the tag 1 only for a user whose prefix is local.
#include <stdint.h>
#include <stdlib.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ostrel/fuzz_file.h"
#include "ostrel/tourlocaluser.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

std::vector<std::string> Split(const std::string& line, char sep)
{
    std::vector<std::string> parts;
    std::stringstream in(line);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

// The input lines as the tagger would write them: fields joined by one tab.
std::multiset<std::string> NormalisedLines(const std::string& input)
{
    std::multiset<std::string> lines;
    for (const std::string& line : Split(input, '\n')) {
        std::string joined;
        for (const std::string& field : Split(line, '\t')) {
            if (!field.empty())
                joined += field + "\t";
        }
        lines.insert(joined);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzFile list("localtour");
    static FuzzFile src("memfile");
    static FuzzFile dst("converted");
    static TourLocalUser* tour = [] {
        const char prefixes[] = "1380571\n1590574\n";
        list.write(reinterpret_cast<const uint8_t*>(prefixes), sizeof prefixes - 1);
        TourSources sources;
        sources.prefixList = list.path();
        TourLocalUser* t = new TourLocalUser(sources);
        t->LoadConfig(list.path());
        return t;
    }();

    src.write(data, size);
    Check(tour->ParseMemfile(src.path(), dst.path()) == 1, "files usable");
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string output = dst.read();
    Check(output.empty() || output.back() == '\n', "whole records");

    std::multiset<std::string> inputLines = NormalisedLines(input);
    for (const std::string& record : Split(output, '\n')) {
        const std::vector<std::string> fields = Split(record, '\t');
        Check(fields.size() == TourLocalUser::RECORD_FIELDS + 1, "11 fields and a tag");
        for (const std::string& field : fields)
            Check(!field.empty(), "no empty field");
        const std::string& tag = fields.back();
        Check(tag == "0" || tag == "1" || tag == "2", "tag 0, 1 or 2");
        if (tag == "1") {
            const std::string name =
                tour->GetUserName(static_cast<unsigned int>(strtoul(fields[1].c_str(), nullptr, 10)));
            Check(name.compare(0, 7, "1380571") == 0 || name.compare(0, 7, "1590574") == 0, "local prefix");
        }
        auto it = inputLines.find(record.substr(0, record.size() - tag.size()));
        Check(it != inputLines.end(), "record from an input line");
        inputLines.erase(it);
    }
    return 0;
}
