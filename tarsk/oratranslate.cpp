#include "tarsk/oratranslate.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tarsk/oralex.h"

namespace {

// The password of "identified by": a "quoted" one, or the text up to the next
// blank. Clauses after it (default tablespace, quota) mean nothing here.
bool password(COraReader& r, std::string& value)
{
    if (r.quoted(value))
        return !value.empty();
    std::string rest = r.rest();
    value = rest.substr(0, rest.find_first_of(" \t\r\n"));
    return !value.empty();
}

bool commitForm(COraReader r, COraStatement&)
{
    if (!r.word("commit"))
        return false;
    r.word("work");
    return r.atEnd();
}

bool rollbackForm(COraReader r, COraStatement&)
{
    if (!r.word("rollback"))
        return false;
    r.word("work");
    return r.atEnd();
}

bool setTransactionForm(COraReader r, COraStatement&)
{
    return r.word("set") && r.word("transaction") && r.word("read") && r.word("write") && r.atEnd();
}

bool createUserForm(COraReader r, COraStatement& s)
{
    if (!(r.word("create") && r.word("user") && r.name(s.name) && r.word("identified") && r.word("by")))
        return false;
    return password(r, s.text);
}

bool alterUserForm(COraReader r, COraStatement& s)
{
    if (!(r.word("alter") && r.word("user") && r.name(s.name) && r.word("identified") && r.word("by")))
        return false;
    return password(r, s.text);
}

bool grantDbaForm(COraReader r, COraStatement& s)
{
    return r.word("grant") && r.word("dba") && r.word("to") && r.name(s.name) && r.atEnd();
}

bool createDirectoryForm(COraReader r, COraStatement& s)
{
    if (!r.word("create"))
        return false;
    s.replace = r.word("or") && r.word("replace");
    return r.word("directory") && r.name(s.name) && r.word("as") && r.string(s.text) && r.atEnd();
}

// Reads "location ([DIR:]'file')".
bool location(COraReader& r, std::string& file)
{
    COraReader inner;
    std::string text, directory;
    if (!(r.word("location") && r.group(inner, text)))
        return false;
    if (inner.name(directory) && !inner.symbol(":"))
        return false;
    return inner.string(file) && inner.atEnd();
}

bool externalTableForm(COraReader r, COraStatement& s)
{
    COraReader columns, params;
    std::string paramText;
    if (!(r.word("create") && r.word("table") && r.name(s.name) && r.group(columns, s.columns) &&
          r.word("organization") && r.word("external") && r.group(params, paramText))) {
        return false;
    }
    // What may follow (reject limit, parallel) does not change how the file is read.
    for (size_t i = 0; i < params.remaining(); ++i) {
        COraReader at = params.from(i);
        std::string name;
        if (at.word("default") && at.word("directory") && at.name(name))
            s.directory = name;
        at = params.from(i);
        if (at.word("fields") && at.word("terminated") && at.word("by"))
            at.separator(s.delimiter);
        at = params.from(i);
        if (at.word("enclosed") && at.word("by"))
            at.separator(s.enclosure);
    }
    for (size_t i = 0; i < params.remaining(); ++i) {
        COraReader at = params.from(i);
        if (location(at, s.text))
            break;
    }
    return !s.directory.empty() && !s.text.empty();
}

bool alterLocationForm(COraReader r, COraStatement& s)
{
    return r.word("alter") && r.word("table") && r.name(s.name) && location(r, s.text) && r.atEnd();
}

bool dropTableForm(COraReader r, COraStatement& s)
{
    return r.word("drop") && r.word("table") && r.name(s.name) && r.atEnd();
}

struct Form {
    COraForm form;
    bool (*match)(COraReader r, COraStatement& s);
};

// The statements this system sends that need more than passing through.
const Form kForms[] = {
    {COraForm::Commit, commitForm},
    {COraForm::Rollback, rollbackForm},
    {COraForm::SetTransaction, setTransactionForm},
    {COraForm::CreateUser, createUserForm},
    {COraForm::AlterUser, alterUserForm},
    {COraForm::GrantDba, grantDbaForm},
    {COraForm::CreateDirectory, createDirectoryForm},
    {COraForm::CreateExternalTable, externalTableForm},
    {COraForm::AlterLocation, alterLocationForm},
    {COraForm::DropTable, dropTableForm},
};

const char* const kDdlWords[] = {"create", "alter",  "drop",   "truncate",
                                 "grant",  "revoke", "rename", "comment"};

struct Edit {
    size_t begin;
    size_t end;
    std::string text;
};

bool isSymbol(const COraToken& t, const char* symbol)
{
    return t.kind == COraTokenKind::Symbol && t.text == symbol;
}

// "SEQ.nextval" / "SCHEMA.SEQ.currval" -> nextval('SEQ') / currval('SCHEMA.SEQ').
void sequenceEdits(const std::string& sql, const std::vector<COraToken>& t, std::vector<Edit>& edits)
{
    for (size_t i = 2; i < t.size(); ++i) {
        bool next = oraIsWord(t[i], "nextval");
        if (!(next || oraIsWord(t[i], "currval")) || !isSymbol(t[i - 1], ".") ||
            t[i - 2].kind != COraTokenKind::Word) {
            continue;
        }
        size_t first = i - 2;
        while (first >= 2 && isSymbol(t[first - 1], ".") && t[first - 2].kind == COraTokenKind::Word)
            first -= 2;
        std::string name = sql.substr(t[first].begin, t[i - 2].end - t[first].begin);
        edits.push_back(
            {t[first].begin, t[i].end, std::string(next ? "nextval" : "currval") + "('" + name + "')"});
    }
}

// "where rownum < N" (or "and rownum < N", "<=") at the end of a query or of
// one of its sub-queries becomes "LIMIT N-1" (or N).
void rownumEdits(const std::vector<COraToken>& t, std::vector<Edit>& edits)
{
    for (size_t i = 0; i + 3 < t.size(); ++i) {
        if (!(oraIsWord(t[i], "where") || oraIsWord(t[i], "and")) || !oraIsWord(t[i + 1], "rownum") ||
            t[i + 3].kind != COraTokenKind::Number) {
            continue;
        }
        if (i + 4 < t.size() && !isSymbol(t[i + 4], ")"))
            continue;
        long bound = std::strtol(t[i + 3].text.c_str(), nullptr, 10);
        if (isSymbol(t[i + 2], "<")) {
            bound -= 1;
        } else if (!isSymbol(t[i + 2], "<=")) {
            continue;
        }
        edits.push_back({t[i].begin, t[i + 3].end, "LIMIT " + std::to_string(bound < 0 ? 0 : bound)});
    }
}

// A query that ends in an unnamed sub-query of its FROM clause gets a name for it.
void subqueryEdit(const std::vector<COraToken>& t, std::vector<Edit>& edits, size_t length)
{
    if (t.empty() || !isSymbol(t.back(), ")"))
        return;
    int depth = 0;
    for (size_t i = t.size(); i-- > 0;) {
        if (isSymbol(t[i], ")"))
            ++depth;
        if (isSymbol(t[i], "(") && --depth == 0) {
            if (i > 0 && oraIsWord(t[i - 1], "from"))
                edits.push_back({length, length, " ora_rows"});
            return;
        }
    }
}

std::string applyEdits(const std::string& sql, std::vector<Edit> edits)
{
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    size_t pos = 0;
    for (const Edit& e : edits) {
        out.append(sql, pos, e.begin - pos);
        out += e.text;
        pos = e.end;
    }
    out.append(sql, pos, std::string::npos);
    return out;
}

}  // namespace

COraStatement oraTranslate(const std::string& sql)
{
    COraStatement s;
    s.sql = sql;
    std::vector<COraToken> tokens;
    if (!oraTokenize(sql, tokens) || tokens.empty())
        return s;

    COraReader reader(&sql, &tokens, 0, tokens.size());
    for (const Form& f : kForms) {
        COraStatement candidate;
        candidate.sql = sql;
        if (f.match(reader, candidate)) {
            candidate.form = f.form;
            return candidate;
        }
    }

    const COraToken& first = tokens.front();
    for (const char* word : kDdlWords) {
        if (oraIsWord(first, word)) {
            s.form = COraForm::Ddl;
            return s;
        }
    }
    std::vector<Edit> edits;
    sequenceEdits(sql, tokens, edits);
    if (oraIsWord(first, "select") || oraIsWord(first, "with") || isSymbol(first, "(")) {
        s.form = COraForm::Query;
        size_t length = tokens.back().end;
        rownumEdits(tokens, edits);
        subqueryEdit(tokens, edits, length);
    }
    s.sql = applyEdits(sql, edits);
    return s;
}
