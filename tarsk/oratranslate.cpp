/*
 * Recognises the statements that need special handling and rewrites all other Oracle SQL into
 * PostgreSQL SQL. oraTranslate tokenizes the text and tries each entry of kForms in order on a
 * copy of one reader. It returns the first match with its parsed fields; otherwise it marks
 * queries and DDL by the first word and runs four rewriting passes in turn. Each pass tokenizes
 * the previous pass's output, records byte-range edits in a Tokens object, and apply splices them
 * into that text, so untouched text keeps its spelling and spacing.
 */
#include "tarsk/oratranslate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tarsk/oralex.h"

namespace {

// ---------------------------------------------------------------------------
// Statement forms

// The password of "identified by": a "quoted" one, or the text up to the next
// blank. Clauses after it (default tablespace, quota) mean nothing here.
bool password(COraReader& r, std::string& value)
{
    // A quoted password is taken whole; an empty one fails.
    if (r.quoted(value))
        return !value.empty();
    // rest consumes everything, so the clauses after the first blank are dropped rather than
    // rejected.
    std::string rest = r.rest();
    value = rest.substr(0, rest.find_first_of(" \t\r\n"));
    return !value.empty();
}

// Each form takes the reader by value, so a failed attempt leaves the caller's reader at the start
// for the next form.
bool commitForm(COraReader r, COraStatement&)
{
    if (!r.word("commit"))
        return false;
    // WORK is optional; any further token makes the form fail, so the statement is then rewritten
    // like any other.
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

// Only the exact phrase SET TRANSACTION READ WRITE matches.
bool setTransactionForm(COraReader r, COraStatement&)
{
    return r.word("set") && r.word("transaction") && r.word("read") && r.word("write") && r.atEnd();
}

bool createUserForm(COraReader r, COraStatement& s)
{
    // name accepts a dotted name, and the password goes into s.text.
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
    // If "or" matches without "replace", the reader has moved past "or", so "directory" then fails
    // and the whole form fails.
    s.replace = r.word("or") && r.word("replace");
    return r.word("directory") && r.name(s.name) && r.word("as") && r.string(s.text) && r.atEnd();
}

// Reads "location ([DIR:]'file')".
bool location(COraReader& r, std::string& file)
{
    COraReader inner;
    std::string text, directory;
    // The optional directory prefix is read and discarded; once a name is read, a ":" must follow.
    // The file must be the only remaining token.
    if (!(r.word("location") && r.group(inner, text)))
        return false;
    if (inner.name(directory) && !inner.symbol(":"))
        return false;
    return inner.string(file) && inner.atEnd();
}

// Splits a parenthesised list at its top-level commas.
std::vector<COraReader> listItems(COraReader list)
{
    // Each item is measured by stepping with skip, so a nested group counts as one step but all of
    // its tokens are counted. Example: "a NUMBER(10,2), b DATE" gives "a NUMBER(10,2)" and "b
    // DATE". A leading comma yields an empty item; a trailing one yields none.
    std::vector<COraReader> items;
    while (!list.atEnd()) {
        COraReader start = list;
        size_t count = 0;
        while (!list.atEnd()) {
            // A copy is used to peek at the comma without consuming it.
            COraReader comma = list;
            if (comma.symbol(","))
                break;
            size_t before = list.remaining();
            list.skip();
            count += before - list.remaining();
        }
        items.push_back(start.prefix(count));
        list.symbol(",");
    }
    return items;
}

// "(name type, ...)": the columns of an external table; constraints are skipped.
bool externalColumns(COraReader list, std::vector<COraColumn>& columns)
{
    // An item whose first word starts a constraint is dropped entirely.
    for (COraReader item : listItems(list)) {
        COraColumn column;
        if (item.word("constraint") || item.word("primary") || item.word("unique") || item.word("check") ||
            item.word("foreign")) {
            continue;
        }
        if (!item.identifier(column.name))
            return false;
        // The rest of the item is translated as a type. An item with a name but no type translates
        // to "", which fails the whole column list.
        column.type = oraTranslateType(item.rest());
        if (column.type.empty())
            return false;
        columns.push_back(column);
    }
    return !columns.empty();
}

// One entry of the field list: NAME [CHAR[(n)]] [DATE_FORMAT] [DATE|TIMESTAMP [MASK] "fmt"] ...
bool externalField(COraReader item, COraField& field)
{
    // The attributes may come in any order, and unknown ones are stepped over. Example: hired
    // CHAR(10) DATE_FORMAT DATE MASK "DD.MM.YYYY" gives maxLength 10 and mask DD.MM.YYYY.
    // DATE_FORMAT is one word, so it never matches "date".
    if (!item.identifier(field.name))
        return false;
    while (!item.atEnd()) {
        COraReader inner;
        std::string text;
        if (item.word("char") || item.word("external")) {
            if (item.group(inner, text))
                field.maxLength = std::strtol(text.c_str(), nullptr, 10);
        } else if (item.word("date") || item.word("timestamp")) {
            item.word("mask");
            item.quoted(field.mask);
        } else if (!item.skip()) {
            break;
        }
    }
    return true;
}

// The access parameters of ORACLE_LOADER, as far as they decide how a record
// becomes a row. Clauses about log, bad and discard files mean nothing here.
void accessParameters(COraReader r, COraExternal& e)
{
    // Clauses are found by keyword wherever they stand, and a later clause of the same kind
    // overwrites an earlier one. A separator that cannot be read leaves its field unchanged.
    while (!r.atEnd()) {
        COraReader inner;
        std::string text;
        if (r.word("fields")) {
            continue;
        } else if (r.word("terminated")) {
            r.word("by");
            r.separator(e.terminator);
        } else if (r.word("optionally") || r.word("enclosed")) {
            r.word("enclosed");
            if (r.word("by"))
                r.separator(e.enclosure);
            if (r.word("and"))
                r.separator(e.enclosure);
        } else if (r.word("lrtrim")) {
            e.trim = COraExternal::Trim::Both;
        } else if (r.word("ltrim")) {
            e.trim = COraExternal::Trim::Left;
        } else if (r.word("rtrim")) {
            e.trim = COraExternal::Trim::Right;
        } else if (r.word("notrim") || r.word("ldrtrim")) {
            e.trim = COraExternal::Trim::None;
        } else if (r.word("missing")) {
            // The flag becomes true only when the full phrase follows; MISSING followed by
            // anything else sets it false.
            e.missingFieldsNull = r.word("field") && r.word("values") && r.word("are") && r.word("null");
        } else if (r.word("reject")) {
            e.rejectAllNull = r.word("rows") && r.word("with") && r.word("all") && r.word("null");
        } else if (r.word("skip")) {
            // Example: SKIP 1 sets e.skip to 1; SKIP without a number leaves it unchanged.
            std::string number;
            if (r.number(number))
                e.skip = std::strtol(number.c_str(), nullptr, 10);
        } else if (r.group(inner, text)) {
            // The field list is the one group of the access parameters.
            for (COraReader item : listItems(inner)) {
                COraField field;
                if (externalField(item, field))
                    e.fields.push_back(field);
            }
        } else {
            r.skip();
        }
    }
}

// Requires CREATE TABLE name (columns) ORGANIZATION EXTERNAL (parameters). Inside the parameters,
// anything that is not DEFAULT DIRECTORY, ACCESS PARAMETERS or LOCATION is stepped over one token
// or group at a time.
bool externalTableForm(COraReader r, COraStatement& s)
{
    COraReader columns, params;
    std::string text;
    if (!(r.word("create") && r.word("table") && r.name(s.name) && r.group(columns, text) &&
          r.word("organization") && r.word("external") && r.group(params, text))) {
        return false;
    }
    COraExternal& e = s.external;
    if (!externalColumns(columns, e.columns))
        return false;
    while (!params.atEnd()) {
        COraReader inner;
        if (params.word("default")) {
            params.word("directory");
            params.name(e.directory);
        } else if (params.word("access")) {
            params.word("parameters");
            if (params.group(inner, text))
                accessParameters(inner, e);
        } else {
            // LOCATION is tried on a copy, so a failed attempt consumes nothing before the
            // single-token skip.
            COraReader at = params;
            if (location(at, e.location))
                params = at;
            else
                params.skip();
        }
    }
    // What follows the parameters: REJECT LIMIT n | UNLIMITED, PARALLEL ...
    while (!r.atEnd()) {
        std::string number;
        // Example: REJECT LIMIT 10 gives 10 and REJECT LIMIT UNLIMITED gives -1. A REJECT not
        // followed by LIMIT falls into the skip branch, which then steps over the next token.
        if (r.word("reject") && r.word("limit")) {
            if (r.word("unlimited"))
                e.rejectLimit = -1;
            else if (r.number(number))
                e.rejectLimit = std::strtol(number.c_str(), nullptr, 10);
        } else {
            r.skip();
        }
    }
    // Without both a directory and a location, the statement matches none of the later forms and
    // is rewritten as DDL, because it starts with CREATE.
    s.text = e.location;
    return !e.directory.empty() && !e.location.empty();
}

bool alterLocationForm(COraReader r, COraStatement& s)
{
    // Only ALTER TABLE name LOCATION (...) with nothing after it matches; the file goes into
    // s.text and any directory prefix is dropped.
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

// A statement whose first token is one of these words is marked Ddl unless a form matched it.
const char* const kDdlWords[] = {"create", "alter",  "drop",   "truncate",
                                 "grant",  "revoke", "rename", "comment"};

// ---------------------------------------------------------------------------
// Rewrites: each pass reads the tokens of the text and lists edits.

struct Edit {
    // Byte offsets into the pass's input: begin inclusive, end exclusive. begin == end is a pure
    // insertion.
    size_t begin;
    size_t end;
    std::string text;
};

// The tokens of one text, with the parenthesis depth before each token (a ")"
// counts inside its group) and the partner of every parenthesis.
struct Tokens {
    // A reference to the text, which must outlive the Tokens object.
    const std::string& sql;
    std::vector<COraToken> t;
    std::vector<int> depth;
    std::vector<size_t> partner;
    std::vector<Edit> edits;

    explicit Tokens(const std::string& text) : sql(text) {}

    // depth[i] counts the "(" still open before token i. Example: f ( a ) gives depths 0, 0, 1, 1.
    // An unmatched parenthesis keeps partner npos.
    bool read()
    {
        if (!oraTokenize(sql, t))
            return false;
        depth.assign(t.size(), 0);
        partner.assign(t.size(), std::string::npos);
        std::vector<size_t> open;
        for (size_t i = 0; i < t.size(); ++i) {
            depth[i] = static_cast<int>(open.size());
            if (symbol(i, "(")) {
                open.push_back(i);
            } else if (symbol(i, ")") && !open.empty()) {
                partner[i] = open.back();
                partner[open.back()] = i;
                open.pop_back();
            }
        }
        return true;
    }

    size_t size() const { return t.size(); }
    bool word(size_t i, const char* w) const { return i < t.size() && oraIsWord(t[i], w); }
    bool symbol(size_t i, const char* s) const
    {
        return i < t.size() && t[i].kind == COraTokenKind::Symbol && t[i].text == s;
    }
    bool isWord(size_t i) const { return i < t.size() && t[i].kind == COraTokenKind::Word; }
    bool isName(size_t i) const
    {
        return isWord(i) || (i < t.size() && t[i].kind == COraTokenKind::QuotedName);
    }
    bool isNumber(size_t i) const { return i < t.size() && t[i].kind == COraTokenKind::Number; }
    bool anyWord(size_t i, std::initializer_list<const char*> words) const
    {
        for (const char* w : words) {
            if (word(i, w))
                return true;
        }
        return false;
    }
    std::string raw(size_t first, size_t last) const
    {
        // Unlike COraReader::raw, last is inclusive here, and first > last gives "".
        return first > last ? "" : sql.substr(t[first].begin, t[last].end - t[first].begin);
    }

    // Replaces tokens first..last; what is taken out leaves a blank, so that the
    // tokens around it never join.
    void replace(size_t first, size_t last, const std::string& text)
    {
        // An empty replacement becomes one blank. Example: "a TABLESPACE x b" becomes "a   b",
        // never "ab".
        edits.push_back({t[first].begin, t[last].end, text.empty() ? " " : text});
    }
    void insertAt(size_t position, const std::string& text) { edits.push_back({position, position, text}); }

    std::string apply() const
    {
        // The sort is stable, so edits at the same offset are applied in the order they were
        // recorded. An edit that starts inside an already applied one is dropped, so an insertion
        // recorded after a replacement at the same offset is lost, while one recorded before it
        // survives.
        std::vector<Edit> sorted = edits;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
        std::string out;
        size_t pos = 0;
        for (const Edit& e : sorted) {
            if (e.begin < pos)
                continue;  // overlaps an earlier edit
            out.append(sql, pos, e.begin - pos);
            out += e.text;
            pos = e.end;
        }
        out.append(sql, pos, std::string::npos);
        return out;
    }
};

// Oracle's types PostgreSQL lacks, at token i; false when i holds no such type.
bool typeEdit(Tokens& k, size_t i)
{
    // Example: NUMBER(*,2) becomes numeric(38,2), and NUMBER(10) becomes numeric(10).
    if (k.word(i, "number")) {
        k.replace(i, i, "numeric");
        if (k.symbol(i + 1, "(") && k.symbol(i + 2, "*"))
            k.replace(i + 2, i + 2, "38");
        return true;
    }
    // LONG RAW is checked before RAW and LONG, which would otherwise each take one of its words.
    if (k.word(i, "long") && k.word(i + 1, "raw")) {
        k.replace(i, i + 1, "bytea");
        return true;
    }
    if (k.word(i, "raw")) {
        // The length goes too: RAW(16) becomes bytea. A "(" without a partner leaves it in place.
        size_t last = k.symbol(i + 1, "(") && k.partner[i + 1] != std::string::npos ? k.partner[i + 1] : i;
        k.replace(i, last, "bytea");
        return true;
    }
    static const struct {
        const char* oracle;
        const char* postgres;
    } kTypes[] = {{"clob", "text"},
                  {"nclob", "text"},
                  {"long", "text"},
                  {"blob", "bytea"},
                  {"binary_double", "double precision"},
                  {"binary_float", "real"}};
    for (const auto& type : kTypes) {
        if (k.word(i, type.oracle)) {
            k.replace(i, i, type.postgres);
            return true;
        }
    }
    // VARCHAR2(n BYTE) and VARCHAR2(n CHAR): the length is all PostgreSQL keeps.
    if (k.anyWord(i, {"varchar2", "nvarchar2", "varchar", "char", "nchar"}) && k.symbol(i + 1, "(") &&
        k.isNumber(i + 2) && k.anyWord(i + 3, {"byte", "char"}) && k.symbol(i + 4, ")")) {
        k.replace(i + 3, i + 3, "");
        return true;
    }
    return false;
}

// Storage clauses of CREATE TABLE, CREATE INDEX and ALTER TABLE, which mean
// nothing to PostgreSQL.
void storageEdits(Tokens& k, bool createTable)
{
    // TABLESPACE, STORAGE and the PCT and TRANS options are removed at any depth. The other
    // options are removed only at depth 0, so the same words inside the column list survive.
    for (size_t i = 0; i < k.size(); ++i) {
        if (k.word(i, "tablespace") && k.isWord(i + 1)) {
            k.replace(i, i + 1, "");
        } else if (k.word(i, "storage") && k.symbol(i + 1, "(") && k.partner[i + 1] != std::string::npos) {
            k.replace(i, k.partner[i + 1], "");
        } else if (k.anyWord(i, {"pctfree", "pctused", "initrans", "maxtrans", "freelists"}) &&
                   k.isNumber(i + 1)) {
            k.replace(i, i + 1, "");
        } else if (k.word(i, "using") && k.word(i + 1, "index") &&
                   (i + 2 == k.size() || k.symbol(i + 2, ",") || k.symbol(i + 2, ")") ||
                    k.anyWord(i + 2, {"tablespace", "storage", "pctfree", "initrans", "compute", "logging",
                                      "nologging", "enable"}))) {
            k.replace(i, i + 1, "");
        } else if (k.depth[i] == 0 && k.word(i, "compute") && k.word(i + 1, "statistics")) {
            k.replace(i, i + 1, "");
        } else if (k.depth[i] == 0 && k.word(i, "segment") && k.word(i + 1, "creation") &&
                   k.anyWord(i + 2, {"immediate", "deferred"})) {
            k.replace(i, i + 2, "");
        } else if (k.depth[i] == 0 && k.word(i, "organization") && k.word(i + 1, "heap")) {
            k.replace(i, i + 1, "");
        } else if (k.depth[i] == 0 && k.word(i, "parallel")) {
            // Example: PARALLEL 4 loses both tokens, and a bare PARALLEL loses one.
            k.replace(i, k.isNumber(i + 1) ? i + 1 : i, "");
        } else if (k.depth[i] == 0 && k.anyWord(i, {"logging", "nologging", "nocompress", "noparallel",
                                                    "monitoring", "nomonitoring"})) {
            k.replace(i, i, "");
        } else if (createTable && k.depth[i] == 0 && k.anyWord(i, {"cache", "nocache"})) {
            k.replace(i, i, "");
        }
    }
}

// The largest and smallest values of a PostgreSQL sequence: 64 bits.
bool beyond64Bits(const std::string& number)
{
    // A fraction never counts. Leading zeros are dropped, then lengths are compared, and equal
    // lengths are compared as strings, which orders digit strings numerically. Example:
    // 9223372036854775808 is beyond, while 0009223372036854775807 is not.
    static const char kMax[] = "9223372036854775807";
    if (number.find('.') != std::string::npos)
        return false;
    size_t first = number.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : number.substr(first);
    return digits.size() > std::strlen(kMax) || (digits.size() == std::strlen(kMax) && digits > kMax);
}

// NOCACHE becomes CACHE 1. The minus sign of MINVALUE is its own token, so its number is checked
// by magnitude. Example: MINVALUE -9223372036854775808 exceeds kMax and becomes NO MINVALUE.
void sequenceEdits(Tokens& k)
{
    for (size_t i = 0; i < k.size(); ++i) {
        if (k.word(i, "nomaxvalue")) {
            k.replace(i, i, "NO MAXVALUE");
        } else if (k.word(i, "nominvalue")) {
            k.replace(i, i, "NO MINVALUE");
        } else if (k.word(i, "nocache")) {
            k.replace(i, i, "CACHE 1");
        } else if (k.word(i, "nocycle")) {
            k.replace(i, i, "NO CYCLE");
        } else if (k.anyWord(i, {"order", "noorder", "keep", "nokeep", "noscale", "noshard", "global",
                                 "session"})) {
            k.replace(i, i, "");
        } else if (k.word(i, "scale")) {
            // SCALE is removed together with a following EXTEND or NOEXTEND.
            k.replace(i, k.anyWord(i + 1, {"extend", "noextend"}) ? i + 1 : i, "");
        } else if (k.word(i, "maxvalue") && k.isNumber(i + 1) && beyond64Bits(k.t[i + 1].text)) {
            k.replace(i, i + 1, "NO MAXVALUE");
        } else if (k.word(i, "minvalue") && k.symbol(i + 1, "-") && k.isNumber(i + 2) &&
                   beyond64Bits(k.t[i + 2].text)) {
            k.replace(i, i + 2, "NO MINVALUE");
        }
    }
}

// "SEQ.nextval" / "SCHEMA.SEQ.currval" -> nextval('SEQ') / currval('SCHEMA.SEQ').
void nextvalEdits(Tokens& k)
{
    // Starts at 2 because a name and a "." must precede. The walk back collects further "name."
    // pairs. Example: A.B.nextval gives nextval('A.B'). Quoted names are not words, so "S".nextval
    // is left as written.
    for (size_t i = 2; i < k.size(); ++i) {
        bool next = k.word(i, "nextval");
        if (!(next || k.word(i, "currval")) || !k.symbol(i - 1, ".") || !k.isWord(i - 2))
            continue;
        size_t first = i - 2;
        while (first >= 2 && k.symbol(first - 1, ".") && k.isWord(first - 2))
            first -= 2;
        k.replace(first, i, std::string(next ? "nextval" : "currval") + "('" + k.raw(first, i - 2) + "')");
    }
}

// The rewrites that touch single tokens or short runs of them.
std::string localPass(const std::string& sql)
{
    // Untokenizable or empty text is returned unchanged. object is 3 for CREATE GLOBAL TEMPORARY
    // TABLE, and index is 2 for CREATE UNIQUE INDEX and CREATE BITMAP INDEX.
    Tokens k(sql);
    if (!k.read() || k.size() == 0)
        return sql;
    bool create = k.word(0, "create");
    size_t object = create && k.word(1, "global") && k.word(2, "temporary") ? 3 : 1;
    bool createTable = create && k.word(object, "table");
    bool alterTable = k.word(0, "alter") && k.word(1, "table");
    size_t index = create && k.anyWord(1, {"unique", "bitmap"}) ? 2 : 1;
    bool createIndex = create && k.word(index, "index");
    bool sequence = (create || k.word(0, "alter")) && k.word(1, "sequence");

    if (createTable || alterTable || createIndex)
        storageEdits(k, createTable);
    if (sequence)
        sequenceEdits(k);
    if (createIndex) {
        if (k.word(1, "bitmap"))
            k.replace(1, 1, "");
        // An index lives in its table's schema: PostgreSQL takes no schema here.
        if (k.isWord(index + 1) && k.symbol(index + 2, ".") && k.isWord(index + 3))
            k.replace(index + 1, index + 2, "");
    }
    nextvalEdits(k);
    // The chain is else-if, so each token gets at most one of these rewrites.
    for (size_t i = 0; i < k.size(); ++i) {
        const COraToken& token = k.t[i];
        bool qualified = i > 0 && k.symbol(i - 1, ".");
        // Only an empty literal, two bytes long, becomes NULL. A word touching it directly before,
        // as in X'' or N'', marks a typed literal, which is left alone.
        if (token.kind == COraTokenKind::String && token.end - token.begin == 2 &&
            !(i > 0 && k.isWord(i - 1) && k.t[i - 1].end == token.begin)) {
            k.replace(i, i, "NULL");  // '' is NULL; X'' and N'' keep their prefix
        } else if (!qualified && k.word(i, "sysdate") && !k.symbol(i + 1, "(")) {
            k.replace(
                i, i,
                "pg_catalog.date_trunc('second', pg_catalog.statement_timestamp()::pg_catalog.timestamp)"
                "::oracle.date");
        } else if (!qualified && k.word(i, "systimestamp") && !k.symbol(i + 1, "(")) {
            k.replace(i, i, "pg_catalog.statement_timestamp()");
        } else if (k.word(i, "minus") && (k.word(i + 1, "select") || k.symbol(i + 1, "("))) {
            k.replace(i, i, "EXCEPT");
        } else if ((createTable || alterTable) && i > 0 && k.isName(i - 1) && !qualified) {
            typeEdit(k, i);
        } else if (i > 0 && k.word(i - 1, "as") && k.depth[i] > 0) {
            typeEdit(k, i);  // cast(x as NUMBER(10))
        }
    }
    return k.apply();
}

// Words that may follow a FROM item and are not its name.
const char* const kAfterFromItem[] = {
    "where", "group",  "order", "union", "minus",  "intersect", "except",  "having", "connect", "start",
    "join",  "inner",  "left",  "right", "full",   "cross",     "natural", "on",     "using",   "limit",
    "fetch", "offset", "for",   "when",  "window", "set",       "then",    "model"};

bool isClauseStart(const Tokens& k, size_t i)
{
    for (const char* w : kAfterFromItem) {
        if (k.word(i, w))
            return true;
    }
    return false;
}

// True when the select list of the query that token i belongs to aggregates its
// rows or takes distinct ones: ROWNUM counts the rows before that happens.
bool aggregates(const Tokens& k, size_t i)
{
    // Walks back at the same depth to this query's SELECT; meeting a lower depth first means
    // ROWNUM is not inside a select list of this level.
    size_t select = i;
    while (select-- > 0) {
        if (k.depth[select] < k.depth[i])
            return false;
        if (k.depth[select] == k.depth[i] && k.word(select, "select"))
            break;
    }
    // The loop ran past token 0 without a break, which wraps select to the largest size_t.
    if (select == static_cast<size_t>(-1))
        return false;
    if (k.anyWord(select + 1, {"distinct", "unique"}))
        return true;
    // Scans the select list up to FROM at this depth, counting an aggregate name followed by "("
    // at any depth.
    for (size_t j = select + 1; j < i && !(k.depth[j] == k.depth[i] && k.word(j, "from")); ++j) {
        if (k.symbol(j + 1, "(") && k.anyWord(j, {"count", "sum", "avg", "min", "max", "stddev", "variance",
                                                  "median", "listagg", "string_agg", "array_agg"})) {
            return true;
        }
    }
    return false;
}

// A query's ROWNUM condition as a LIMIT; other uses as row_number().
void rownumEdits(Tokens& k)
{
    for (size_t i = 0; i < k.size(); ++i) {
        if (!k.word(i, "rownum") || (i > 0 && k.symbol(i - 1, ".")))
            continue;
        long limit = -1;
        // Only "ROWNUM <, <= or = number" directly after WHERE or AND gives a limit. Example: < 6
        // gives 5, <= 10 gives 10, = 1 gives 1, = 3 gives 0. ROWNUM > 5 keeps -1 and becomes
        // row_number().
        if (i > 0 && k.anyWord(i - 1, {"where", "and"}) && k.isNumber(i + 2)) {
            long bound = std::strtol(k.t[i + 2].text.c_str(), nullptr, 10);
            if (k.symbol(i + 1, "<"))
                limit = std::max(bound - 1, 0L);
            else if (k.symbol(i + 1, "<="))
                limit = std::max(bound, 0L);
            else if (k.symbol(i + 1, "="))
                limit = bound == 1 ? 1 : 0;
        }
        // The end of the query the condition belongs to; the condition must be one
        // of its WHERE's conjuncts, and no ORDER BY or GROUP BY may follow it.
        size_t end = k.size();
        bool plain = limit >= 0;
        // The query ends at a lower depth, at a ")" closing the current group, or at a set
        // operator on this level; ORDER, GROUP, HAVING, CONNECT or OR on this level before that
        // end rules the LIMIT out.
        for (size_t j = i + 3; plain && j < k.size(); ++j) {
            if (k.depth[j] < k.depth[i] || (k.depth[j] == k.depth[i] && k.symbol(j, ")"))) {
                end = j;
                break;
            }
            if (k.depth[j] != k.depth[i])
                continue;
            if (k.anyWord(j, {"union", "minus", "intersect", "except"})) {
                end = j;
                break;
            }
            if (k.anyWord(j, {"order", "group", "having", "connect", "or"}))
                plain = false;
        }
        bool inWhere = false;
        // Walking back, a WHERE on this level must come before any OR on this level and before
        // leaving the group.
        for (size_t j = i; plain && !inWhere && j-- > 0;) {
            if (k.depth[j] == k.depth[i] && k.word(j, "where"))
                inWhere = true;
            else if (k.depth[j] < k.depth[i] || (k.depth[j] == k.depth[i] && k.word(j, "or")))
                plain = false;
        }
        plain = plain && inWhere && !aggregates(k, i);
        if (!plain) {
            // This numbers rows in output order without ending the query.
            k.replace(i, i, "(row_number() over ())");
            continue;
        }
        // Example: WHERE ROWNUM < 6 AND a = 1 keeps WHERE and drops "ROWNUM < 6 AND", while WHERE
        // a = 1 AND ROWNUM < 6 drops " AND ROWNUM < 6", and a lone WHERE ROWNUM < 6 drops the
        // whole clause.
        if (k.word(i - 1, "where") && k.word(i + 3, "and") && k.depth[i + 3] == k.depth[i])
            k.replace(i, i + 3, "");
        else
            k.replace(i - 1, i + 2, "");
        std::string limitText = " LIMIT " + std::to_string(limit) + " ";
        // LIMIT goes before the token that ends the query, such as a closing ")" of a sub-query,
        // or after the last token.
        k.insertAt(end < k.size() ? k.t[end].begin : k.t.back().end, limitText);
    }
}

// A sub-query in FROM (or MERGE's USING) without a name gets one: PostgreSQL
// needs it.
void subqueryNameEdits(Tokens& k)
{
    int names = 0;
    for (size_t i = 1; i + 1 < k.size(); ++i) {
        if (!k.symbol(i, "(") || !k.anyWord(i + 1, {"select", "with"}) || k.partner[i] == std::string::npos)
            continue;
        // After a comma, the nearest clause word on the same level decides, and the item is in
        // FROM only if that word is FROM.
        bool fromItem = k.anyWord(i - 1, {"from", "join", "using"});
        if (k.symbol(i - 1, ",")) {
            for (size_t j = i - 1; j-- > 0;) {
                if (k.depth[j] != k.depth[i])
                    continue;
                if (k.anyWord(j,
                              {"select", "where", "set", "values", "by", "on", "having", "into", "from"})) {
                    fromItem = k.word(j, "from");
                    break;
                }
            }
        }
        size_t close = k.partner[i];
        size_t next = close + 1;
        // A name or AS after ")" counts as an alias unless it is a clause word such as WHERE.
        bool named = next < k.size() && (k.isName(next) || k.word(next, "as")) && !isClauseStart(k, next);
        // Example: FROM (SELECT 1 FROM dual) WHERE x becomes FROM (SELECT 1 FROM dual) ora_q1
        // WHERE x; later sub-queries get ora_q2 and so on.
        if (fromItem && !named)
            k.insertAt(k.t[close].end, " ora_q" + std::to_string(++names));
    }
}

// In MERGE, PostgreSQL wants plain target columns in UPDATE SET and in the INSERT
// list, and takes a WHEN clause's condition as "WHEN [NOT] MATCHED AND cond".
void mergeEdits(Tokens& k)
{
    if (!k.word(0, "merge"))
        return;
    // Dotted name at i (A.B.C): the qualifier is cut, the last part stays.
    auto plainColumn = [&k](size_t i) {
        size_t last = i;
        while (k.isName(last) && k.symbol(last + 1, ".") && k.isName(last + 2))
            last += 2;
        // The edit is pushed directly rather than through replace, so "t." vanishes without
        // leaving a blank: T.C = 1 becomes C = 1.
        if (last > i)
            k.edits.push_back({k.t[i].begin, k.t[last].begin, ""});
    };
    std::vector<size_t> whens;
    for (size_t i = 0; i < k.size(); ++i) {
        if (k.depth[i] == 0 && k.word(i, "when"))
            whens.push_back(i);
    }
    // Each top-level WHEN starts a clause that runs to the next one; clauses not of the form WHEN
    // [NOT] MATCHED THEN are left alone.
    for (size_t w = 0; w < whens.size(); ++w) {
        size_t first = whens[w];
        size_t end = w + 1 < whens.size() ? whens[w + 1] : k.size();
        size_t matched = k.word(first + 1, "not") ? first + 2 : first + 1;
        if (!k.word(matched, "matched") || !k.word(matched + 1, "then"))
            continue;
        size_t where = end, stop = end;
        for (size_t i = matched + 2; i < end; ++i) {
            if (k.depth[i] != 0)
                continue;
            if (k.word(i, "where") && where == end)
                where = i;
            // i > matched + 2 keeps the DELETE of THEN DELETE from counting; only a later DELETE
            // ends the part that is rewritten.
            if (k.word(i, "delete") && i > matched + 2)
                stop = std::min(stop, i);
        }
        if (k.word(matched + 2, "update") && k.word(matched + 3, "set")) {
            plainColumn(matched + 4);
            // Only commas at depth 0 start a new target, so a comma inside f(x, y) does not.
            for (size_t i = matched + 4; i < std::min(where, stop); ++i) {
                if (k.depth[i] == 0 && k.symbol(i, ","))
                    plainColumn(i + 1);
            }
        } else if (k.word(matched + 2, "insert") && k.symbol(matched + 3, "(")) {
            size_t close = k.partner[matched + 3];
            plainColumn(matched + 4);
            // Inside the INSERT list the separating commas are at depth 1.
            for (size_t i = matched + 4; close != std::string::npos && i < close; ++i) {
                if (k.depth[i] == 1 && k.symbol(i, ","))
                    plainColumn(i + 1);
            }
        }
        // "... WHERE cond" at the end of the clause: a DELETE WHERE after it has no
        // PostgreSQL form and is left as written.
        if (where < stop && where + 1 < stop) {
            // Example: WHEN MATCHED THEN UPDATE SET c = 1 WHERE s.x > 0 becomes WHEN MATCHED AND
            // (s.x > 0) THEN UPDATE SET c = 1, with a blank where the WHERE was.
            k.insertAt(k.t[matched].end, " AND (" + k.raw(where + 1, stop - 1) + ")");
            k.replace(where, stop - 1, "");
        }
    }
}

// Untokenizable or empty text passes through unchanged.
std::string runPass(const std::string& sql, void (*pass)(Tokens&))
{
    Tokens k(sql);
    if (!k.read() || k.size() == 0)
        return sql;
    pass(k);
    return k.apply();
}

}  // namespace

// Only the first token is examined. Example: NUMBER(*,0) gives numeric(38,0); text that yields no
// tokens is returned as given.
std::string oraTranslateType(const std::string& type)
{
    Tokens k(type);
    if (!k.read() || k.size() == 0)
        return type;
    typeEdit(k, 0);
    return k.apply();
}

COraStatement oraTranslate(const std::string& sql)
{
    COraStatement s;
    s.sql = sql;
    std::vector<COraToken> tokens;
    // On a tokenizer failure the statement keeps its text as given and its default form.
    if (!oraTokenize(sql, tokens) || tokens.empty())
        return s;

    COraReader reader(&sql, &tokens, 0, tokens.size());
    for (const Form& f : kForms) {
        // A fresh candidate for each form keeps the fields a failed form filled in from reaching
        // the result.
        COraStatement candidate;
        candidate.sql = sql;
        if (f.match(reader, candidate)) {
            candidate.form = f.form;
            return candidate;
        }
    }

    // A query is one that starts with SELECT, WITH or "("; the DDL words are checked afterwards,
    // and any other statement keeps its default form.
    const COraToken& first = tokens.front();
    if (oraIsWord(first, "select") || oraIsWord(first, "with") ||
        (first.kind == COraTokenKind::Symbol && first.text == "(")) {
        s.form = COraForm::Query;
    }
    for (const char* word : kDdlWords) {
        if (oraIsWord(first, word))
            s.form = COraForm::Ddl;
    }
    // Each later pass reads the previous output, so, for example, rownumEdits already sees EXCEPT
    // where the statement had MINUS.
    std::string text = localPass(sql);
    text = runPass(text, rownumEdits);
    text = runPass(text, subqueryNameEdits);
    s.sql = runPass(text, mergeEdits);
    return s;
}
