// Statement reading on arbitrary text: tokens stay inside the text and in order,
// finding the form of a statement never fails, and a rewritten statement can
// still be read when the original could.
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
    bool readable = oraTokenize(text, tokens);
    if (readable) {
        size_t previous = 0;
        for (const COraToken& t : tokens) {
            if (t.begin < previous || t.end <= t.begin || t.end > text.size())
                std::abort();
            previous = t.end;
        }
    }
    COraStatement statement = oraTranslate(text);
    bool rewritten = statement.form == COraForm::Query || statement.form == COraForm::Dml ||
                     statement.form == COraForm::Ddl;
    if (rewritten && readable && !oraTokenize(statement.sql, tokens))
        std::abort();
    return 0;
}
