/*
 * Turns control-file text into a CLoadControl by tokenizing it once and then moving a single
 * COraReader through the clauses in a fixed order, so each clause is only recognised where the
 * grammar puts it. Optional clauses are tried by keyword and skipped when absent; mandatory ones
 * end the parse through fail(), which stores the reason. The column list is read as one
 * parenthesised group by a second reader, and each column's field description runs until the next
 * top-level comma.
 */
#include "tools/sqlldr_control.h"

#include "tarsk/oralex.h"

namespace {

// Tries the four keywords in turn; on a match it sets `out`, otherwise `out` is left unchanged and
// false is returned.
bool method(COraReader& r, CLoadControl::Method& out)
{
    static const struct {
        const char* word;
        CLoadControl::Method method;
    } kMethods[] = {{"insert", CLoadControl::Insert},
                    {"append", CLoadControl::Append},
                    {"replace", CLoadControl::Replace},
                    {"truncate", CLoadControl::Truncate}};
    for (const auto& m : kMethods) {
        if (r.word(m.word)) {
            out = m.method;
            return true;
        }
    }
    return false;
}

// The field description of one column after its name, up to the next comma.
bool columnSpec(COraReader& r, CLoadColumn& column)
{
    while (!r.atEnd()) {
        // Peeks at a copy so the comma stays unconsumed for columnList to read.
        COraReader comma = r;
        if (comma.symbol(","))
            return true;
        std::string text;
        if (r.word("filler")) {
            column.filler = true;
        } else if (r.word("date") || r.word("timestamp")) {
            column.date = true;
            // Both MASK and the quoted mask are optional; without a quoted string the mask stays
            // empty.
            r.word("mask");
            r.quoted(column.mask);
        } else if (r.word("constant")) {
            column.fromField = false;
            if (!r.quoted(column.constant))
                return false;
        } else if (r.word("sysdate")) {
            column.fromField = false;
            column.sysdate = true;
        } else if (r.quotedName(text)) {
            column.expression = text;
        } else if (!r.skip()) {
            return false;
        }
    }
    return true;
}

// "(a, b DATE "YYYYMMDD", c FILLER, ...)".
bool columnList(COraReader& r, std::vector<CLoadColumn>& columns)
{
    COraReader inner;
    std::string text;
    if (!r.group(inner, text))
        return false;
    while (!inner.atEnd()) {
        CLoadColumn column;
        if (!inner.identifier(column.name) || !columnSpec(inner, column))
            return false;
        columns.push_back(column);
        // After the last column the group must be exhausted; "()" leaves the list empty and fails.
        if (!inner.symbol(","))
            break;
    }
    return inner.atEnd() && !columns.empty();
}

bool fail(std::string& error, const char* reason)
{
    error = reason;
    return false;
}

}  // namespace

bool parseLoadControl(const std::string& text, CLoadControl& control, std::string& error)
{
    // Resets the output so nothing from an earlier parse into the same object survives.
    control = CLoadControl();
    std::vector<COraToken> tokens;
    if (!oraTokenize(text, tokens))
        return fail(error, "unterminated string or comment");
    COraReader r(&text, &tokens, 0, tokens.size());
    COraReader skipped;
    std::string value;

    if (r.word("options") && !r.group(skipped, value))
        return fail(error, "OPTIONS without its list");
    if (!r.word("load"))
        return fail(error, "expecting LOAD");
    r.word("data");
    if (r.word("characterset") && !r.name(value))
        return fail(error, "CHARACTERSET without a name");
    if (!(r.word("infile") && r.quoted(control.infile)))
        return fail(error, "expecting INFILE 'file'");
    // Any number of these may appear; their file names are read and dropped.
    while (r.word("badfile") || r.word("discardfile")) {
        if (!r.quoted(value))
            return fail(error, "BADFILE or DISCARDFILE without a file");
    }
    // The method may come before or after INTO TABLE; the later one wins, and with neither it
    // stays Insert.
    method(r, control.method);
    if (!(r.word("into") && r.word("table") && r.name(control.table)))
        return fail(error, "expecting INTO TABLE name");
    method(r, control.method);
    if (r.word("fields")) {
        if (!(r.word("terminated") && r.word("by") && r.separator(control.terminator))) {
            return fail(error, "expecting FIELDS TERMINATED BY 'c'");
        }
        bool optionally = r.word("optionally");
        // ENCLOSED or OPTIONALLY requires BY and a separator; otherwise enclosure stays 0.
        if ((r.word("enclosed") || optionally) && !(r.word("by") && r.separator(control.enclosure))) {
            return fail(error, "expecting ENCLOSED BY 'c'");
        }
    }
    // TRAILING without NULLCOLS leaves the flag false and the column list then fails.
    control.trailingNullcols = r.word("trailing") && r.word("nullcols");
    if (!columnList(r, control.columns))
        return fail(error, "expecting the column list");
    if (!r.atEnd())
        return fail(error, "unexpected text after the column list");
    return true;
}
