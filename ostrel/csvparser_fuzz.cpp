// Feeds arbitrary bytes to the CSV reader as a file and to the encoding
// helpers as text, and checks what must hold for any input: no crash, no
// write past a buffer, rows and fields within what the input can hold.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ostrel/csvparser.h"
#include "ostrel/encoding.h"
#include "ostrel/fuzz_file.h"

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "check failed: %s\n", what);
        abort();
    }
}

void CheckReader(const uint8_t* data, size_t size)
{
    static FuzzFile file("csv");
    file.write(data, size);
    CSVParser parser;
    Check(parser.init(file.path()) == 1, "init of an existing file");
    size_t lines = 1;
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n' ? 1 : 0;
    size_t rows = 0;
    while (parser.has_more_rows() && parser.get_next_row() == 1) {
        ++rows;
        Check(rows <= lines, "no more rows than lines");
        // UTF-8 takes at most 4 bytes per input byte, and each field but the
        // first needs a comma of its own.
        Check(parser.get_column_size() <= size + 1, "no more fields than bytes");
        size_t total = 0;
        for (unsigned int i = 0; i < parser.get_column_size(); ++i)
            total += parser.get_column_by_id(i).size();
        Check(total <= 4 * size + lines, "fields within the converted input");
        Check(parser.get_column_by_id(parser.get_column_size()).empty(), "out of range is empty");
    }
    Check(parser.get_next_row() == 0, "nothing after the end");
}

void CheckEncoding(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const unsigned int len = static_cast<unsigned int>(size);

    // Valid UTF-8 is kept whole by the cutter.
    std::vector<char> copy(text, text + size);
    copy.push_back('\0');
    const int whole = SplitUTF8(copy.data(), len);
    if (IsUTF8(text, len) == 1)
        Check(whole == 1 && memcmp(copy.data(), text, size) == 0, "valid UTF-8 is kept whole");
    Check(strlen(copy.data()) <= size, "cut within the text");

    // Conversions into buffers of several sizes stay inside them.
    const unsigned int caps[] = {0, 1, len / 2, len, len * 4};
    const char* pairs[][2] = {{"GBK", "utf-8"}, {"utf-8", "GBK"}, {"GBK", "GBK"}, {"NO-SUCH", "utf-8"}};
    for (unsigned int cap : caps) {
        for (const auto& pair : pairs) {
            std::vector<char> out(cap + 1 + 16, '#');
            unsigned int left = cap;
            const int rc = EncodeConvert(text, len, out.data(), &left, pair[0], pair[1]);
            Check(rc >= -3, "known result");
            Check(left <= cap, "space left within the capacity");
            Check(strnlen(out.data(), cap + 1) <= cap - left, "terminated within what was used");
            Check(std::string(out.data() + cap + 1, 16) == std::string(16, '#'), "nothing past the buffer");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckReader(data, size);
    CheckEncoding(data, size);
    return 0;
}
