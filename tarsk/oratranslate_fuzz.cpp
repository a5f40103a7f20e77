// Statement reading on arbitrary text: tokens stay inside the text and in order,
// and finding the form of a statement never fails.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tarsk/oralex.h"
#include "tarsk/oratranslate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<COraToken> tokens;
    if (oraTokenize(text, tokens)) {
        size_t previous = 0;
        for (const COraToken& t : tokens) {
            if (t.begin < previous || t.end <= t.begin || t.end > text.size())
                std::abort();
            previous = t.end;
        }
    }
    COraStatement statement = oraTranslate(text);
    if (statement.form == COraForm::Ddl && statement.sql != text)
        std::abort();
    return 0;
}
