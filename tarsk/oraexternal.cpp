/*
 * Turns an external table description into PostgreSQL statements that make a file readable as a
 * table. columnSources maps each column to a field, functionBody writes a plpgsql function that
 * reads the file's lines through public.ora_external_lines, then splits, trims, checks and
 * converts each record, and oraExternalStatements wraps that body in CREATE FUNCTION, adds a view
 * calling it with the table's location, and comments the view. oraExternalLocation re-points that
 * view at another file, and oraExternalDrop removes the function. Each of these builds the
 * function name from the table name plus the same suffix.
 */
#include "tarsk/oraexternal.h"

#include <cctype>
#include <cstdlib>

#include "tarsk/oralex.h"

// Put on each view that oraExternalStatements creates, so the view can be recognised as an
// external table.
const char kExternalComment[] = "organization external";
// Appended to the table name to name the reading function, e.g. SALES gives SALES$ext.
const char kExternalFunctionSuffix[] = "$ext";

namespace {

// Oracle reads a delimited field as CHAR(255) unless the field list or a longer
// character column says otherwise.
const long kDefaultFieldLength = 255;

std::string upper(const std::string& text)
{
    std::string out(text);
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A name as the catalogue compares it: a "quoted" name exactly, another in upper case.
std::string comparable(const std::string& name)
{
    // Strips the outer quotes and turns each doubled quote into one: "a""b" gives a"b, since the
    // inner quote is appended and the index then skips its twin.
    if (name.size() >= 2 && name.front() == '"') {
        std::string inner;
        for (size_t i = 1; i + 1 < name.size(); ++i) {
            inner += name[i];
            if (name[i] == '"')
                ++i;
        }
        return inner;
    }
    return upper(name);
}

// The declared length of a character type (VARCHAR2(4000) -> 4000), or 0.
long characterLength(const std::string& type)
{
    std::vector<COraToken> t;
    // Needs at least a type word, "(" and a number, so VARCHAR2 alone gives 0, and NUMBER(10)
    // gives 0 because it is not listed.
    if (!oraTokenize(type, t) || t.size() < 3)
        return 0;
    static const char* const kCharacterTypes[] = {"varchar2", "nvarchar2", "varchar",
                                                  "char",     "nchar",     "character"};
    for (const char* name : kCharacterTypes) {
        if (oraIsWord(t[0], name) && t[1].text == "(" && t[2].kind == COraTokenKind::Number)
            return std::strtol(t[2].text.c_str(), nullptr, 10);
    }
    return 0;
}

// The expression that splits ora$line into its fields, empty ones NULL.
std::string splitExpression(const COraExternal& e)
{
    std::string term = oraSqlLiteral(std::string(1, e.terminator));
    // The third argument '' makes string_to_array return NULL for empty fields, so a,,b gives
    // {a,NULL,b}.
    std::string plain = "pg_catalog.string_to_array(ora$line, " + term + ", '')";
    // Lines that do not contain the enclosure character still take the plain split at run time.
    if (!e.enclosure)
        return plain;
    std::string encl = oraSqlLiteral(std::string(1, e.enclosure));
    return "CASE WHEN pg_catalog.strpos(ora$line, " + encl + ") = 0 THEN " + plain +
           " ELSE public.ora_split_enclosed(ora$line, " + term + ", " + encl + ") END";
}

std::string trimExpression(COraExternal::Trim trim, const std::string& field)
{
    // NULLIF makes a field that trims to nothing NULL, like an empty field.
    switch (trim) {
        case COraExternal::Trim::Left:
            return "NULLIF(pg_catalog.ltrim(" + field + ", ' '), '')";
        case COraExternal::Trim::Right:
            return "NULLIF(pg_catalog.rtrim(" + field + ", ' '), '')";
        case COraExternal::Trim::Both:
            return "NULLIF(pg_catalog.btrim(" + field + ", ' '), '')";
        case COraExternal::Trim::None:
            break;
    }
    return field;
}

// How each column is filled: the 1-based field that feeds it (0: none), its
// date mask and its longest accepted value.
struct Source {
    size_t field = 0;
    std::string mask;
    long maxLength = kDefaultFieldLength;
};

bool columnSources(const COraExternal& e, std::vector<Source>& sources, std::string& error)
{
    sources.assign(e.columns.size(), Source());
    // With no field list, column c reads field c+1 and accepts the longer of 255 and its declared
    // length: VARCHAR2(4000) allows 4000, DATE allows 255.
    if (e.fields.empty()) {
        for (size_t c = 0; c < e.columns.size(); ++c) {
            sources[c].field = c + 1;
            sources[c].maxLength = std::max(kDefaultFieldLength, characterLength(e.columns[c].type));
        }
        return true;
    }
    // Each listed field fills the column with the same catalogue name. Columns not named keep
    // field 0 and become NULL, and a field naming no column fails the whole definition.
    for (size_t f = 0; f < e.fields.size(); ++f) {
        size_t c = 0;
        while (c < e.columns.size() && comparable(e.columns[c].name) != comparable(e.fields[f].name))
            ++c;
        if (c == e.columns.size()) {
            error = "KUP-04043: table column not found in external source: " + e.fields[f].name;
            return false;
        }
        sources[c].field = f + 1;
        sources[c].mask = e.fields[f].mask;
        if (e.fields[f].maxLength > 0)
            sources[c].maxLength = e.fields[f].maxLength;
    }
    return true;
}

std::string functionBody(const std::string& name, const COraExternal& e, const std::vector<Source>& sources)
{
    // The field count every record must reach when missing fields are not allowed to be NULL.
    size_t fields = e.fields.empty() ? e.columns.size() : e.fields.size();
    std::string n = std::to_string(fields);
    std::string body =
        "DECLARE\n"
        "  ora$raw text; ora$line text; ora$f text[]; ora$n bigint := 0; ora$bad bigint := 0;"
        " ora$first text;\n";
    for (size_t c = 0; c < e.columns.size(); ++c)
        body += "  ora$v" + std::to_string(c + 1) + " " + e.columns[c].type + ";\n";
    // ora$n counts every line, skipped ones too, so the record numbers in messages count from the
    // top of the file.
    body += "BEGIN\n  FOR ora$raw IN SELECT * FROM public.ora_external_lines(" + oraSqlLiteral(e.directory) +
            ", ora$file) LOOP\n    ora$n := ora$n + 1;\n";
    if (e.skip > 0)
        body += "    CONTINUE WHEN ora$n <= " + std::to_string(e.skip) + ";\n";
    // The inner block lets any error in one record reject only that record instead of ending the
    // query.
    body +=
        "    BEGIN\n"
        "      ora$line := pg_catalog.rtrim(pg_catalog.convert_from(pg_catalog.decode(ora$raw, 'escape'),"
        " 'UTF8'), E'\\r');\n"
        "      ora$f := " +
        splitExpression(e) + ";\n";
    if (e.trim != COraExternal::Trim::None) {
        body +=
            "      FOR ora$i IN 1 .. COALESCE(pg_catalog.array_length(ora$f, 1), 0) LOOP\n"
            "        ora$f[ora$i] := " +
            trimExpression(e.trim, "ora$f[ora$i]") + ";\n      END LOOP;\n";
    }
    // A record whose fields are all NULL is dropped without counting as rejected.
    if (e.rejectAllNull)
        body += "      CONTINUE WHEN pg_catalog.array_remove(ora$f, NULL) = '{}';\n";
    if (!e.missingFieldsNull) {
        body +=
            "      IF COALESCE(pg_catalog.array_length(ora$f, 1), 0) < " + n +
            " THEN\n        RAISE EXCEPTION 'KUP-04021: field formatting error: the record has fewer than " +
            n + " fields';\n      END IF;\n";
    }
    for (size_t c = 0; c < e.columns.size(); ++c) {
        const Source& s = sources[c];
        std::string v = "ora$v" + std::to_string(c + 1);
        if (s.field == 0) {
            body += "      " + v + " := NULL;\n";
            continue;
        }
        std::string f = "ora$f[" + std::to_string(s.field) + "]";
        // Assigning to the typed ora$v variable converts the text, so a bad number fails inside
        // the block and rejects the record.
        if (s.mask.empty()) {
            body += "      IF pg_catalog.length(" + f + ") > " + std::to_string(s.maxLength) +
                    " THEN\n        RAISE EXCEPTION 'KUP-04026: field too long for datatype: field " +
                    std::to_string(s.field) + "';\n      END IF;\n";
            body += "      " + v + " := " + f + ";\n";
        } else {
            body += "      " + v + " := oracle.to_date(" + f + ", " + oraSqlLiteral(s.mask) + ");\n";
        }
    }
    // Output columns are set only after every conversion succeeded, so a rejected record never
    // leaves half-filled columns.
    for (size_t c = 0; c < e.columns.size(); ++c)
        body += "      " + e.columns[c].name + " := ora$v" + std::to_string(c + 1) + ";\n";
    std::string limit = std::to_string(e.rejectLimit);
    body +=
        "      RETURN NEXT;\n"
        "    EXCEPTION WHEN OTHERS THEN\n"
        "      ora$bad := ora$bad + 1;\n"
        "      ora$first := COALESCE(ora$first, 'record ' || ora$n || ': ' || SQLERRM);\n";
    // A negative limit accepts any number of rejects. With limit 0, the first bad record raises
    // ORA-30653, and since the raise is inside the handler it escapes and stops the query.
    if (e.rejectLimit >= 0) {
        body += "      IF ora$bad > " + limit +
                " THEN\n        RAISE EXCEPTION 'ORA-30653: reject limit reached' USING ERRCODE = 'OR653',"
                " DETAIL = ora$first;\n      END IF;\n";
    }
    body +=
        "    END;\n  END LOOP;\n"
        "  IF ora$bad > 0 THEN\n    RAISE WARNING 'external table %: % of % records rejected, first %', " +
        oraSqlLiteral(upper(name)) + ", ora$bad, ora$n, ora$first;\n  END IF;\nEND\n";
    return body;
}

}  // namespace

// Doubles single quotes: O'Brien becomes 'O''Brien'.
std::string oraSqlLiteral(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Always quotes, so the name keeps its exact case: emp becomes "emp", not EMP.
std::string oraSqlIdentifier(const std::string& name)
{
    std::string out = "\"";
    for (char c : name)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

bool oraExternalStatements(const std::string& name, const COraExternal& e,
                           std::vector<std::string>& statements, std::string& error)
{
    std::vector<Source> sources;
    if (!columnSources(e, sources, error))
        return false;
    std::string function = name + kExternalFunctionSuffix;
    std::string columns;
    for (size_t c = 0; c < e.columns.size(); ++c)
        columns += (c ? ", " : "") + e.columns[c].name + " " + e.columns[c].type;
    // The view depends on the function and the comment on the view, so the statements must run in
    // this order. The table name and the column names and types go in unquoted, as given.
    statements = {
        "CREATE FUNCTION " + function + "(ora$file text) RETURNS TABLE (" + columns +
            ") LANGUAGE plpgsql ROWS 10000 SET search_path = public, oracle, pg_catalog AS " +
            oraSqlLiteral(functionBody(name, e, sources)),
        "CREATE VIEW " + name + " AS SELECT * FROM " + function + "(" + oraSqlLiteral(e.location) + ")",
        "COMMENT ON VIEW " + name + " IS " + oraSqlLiteral(kExternalComment),
    };
    return true;
}

std::string oraExternalLocation(const std::string& schema, const std::string& table, const std::string& file)
{
    // Schema and table are quoted, so they must be passed exactly as the catalogue stores them.
    return "CREATE OR REPLACE VIEW " + oraSqlIdentifier(schema) + "." + oraSqlIdentifier(table) +
           " AS SELECT * FROM " + oraSqlIdentifier(schema) + "." +
           oraSqlIdentifier(table + kExternalFunctionSuffix) + "(" + oraSqlLiteral(file) + ")";
}

std::string oraExternalDrop(const std::string& schema, const std::string& table)
{
    // CASCADE also drops the view that calls the function.
    return "DROP FUNCTION " + oraSqlIdentifier(schema) + "." +
           oraSqlIdentifier(table + kExternalFunctionSuffix) + "(text) CASCADE";
}
