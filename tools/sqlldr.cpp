// sqlldr: a stand-in for Oracle's SQL*Loader where the Oracle client is not
// installed. It loads the data file of a control file (tools/sqlldr_control.h)
// through libtarsk's Oracle client layer, 500 records per INSERT (a batch the
// table refuses is loaded again record by record, so that only the bad records
// are rejected), in one transaction, and ends like SQL*Loader: 0 every row
// loaded, 2 some rows rejected or discarded, 1 the load failed.
//
//   sqlldr USER/PASSWORD control=FILE [data=FILE] [errors=N] [bad=FILE] [log=FILE]
//
// errors=N stops after N rejected rows (default 50, -1 for no limit); rejected
// records are written to the bad file when one is named. Blank records are
// discarded.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tarsk/oraclient.h"
#include "tarsk/oraexternal.h"
#include "tarsk/tarsk.h"
#include "tools/sqlldr_control.h"

namespace {

// Returned by main: success when every record loaded, warning when any record was rejected or
// discarded, and failure when the load could not run.
const int kSuccess = 0;
const int kFailure = 1;
const int kWarning = 2;
const long kDefaultErrors = 50;
// Records inserted by one statement.
const size_t kBatchRows = 500;

// A negative errors value means no limit. An empty bad path means rejected records are only
// printed.
struct Options {
    std::string user;
    std::string password;
    std::string control;
    std::string data;
    std::string bad;
    long errors = kDefaultErrors;
};

// An argument without a key takes one from its position among all arguments, keyed ones included:
// the first is userid, the second control, and any later one is a syntax error. Keys are
// lower-cased. log, discard, silent, direct and rows are accepted and ignored.
bool parseOptions(int argc, char** argv, Options& options)
{
    std::string userid;
    int position = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        std::string key = eq == std::string::npos ? "" : arg.substr(0, eq);
        std::string value = eq == std::string::npos ? arg : arg.substr(eq + 1);
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key.empty())
            key = position == 0 ? "userid" : position == 1 ? "control" : "";
        ++position;
        if (key == "userid") {
            userid = value;
        } else if (key == "control") {
            options.control = value;
        } else if (key == "data") {
            options.data = value;
        } else if (key == "bad") {
            options.bad = value;
        } else if (key == "errors") {
            char* end = nullptr;
            // errors must be a whole decimal number. An empty or partly numeric value makes
            // parsing fail without a message, and main then prints the usage.
            options.errors = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0')
                return false;
        } else if (key != "log" && key != "discard" && key != "silent" && key != "direct" && key != "rows") {
            std::fprintf(stderr, "SQL*Loader-100: Syntax error on command-line (%s)\n", arg.c_str());
            return false;
        }
    }
    // userid must contain '/'. Example: "u/pw@db" has the slash at 1 and '@' at 4, giving length
    // 4-1-1=2 and password "pw". Without '@' the length is so large that the rest of the text is
    // taken.
    size_t slash = userid.find('/');
    if (slash == std::string::npos || options.control.empty())
        return false;
    options.user = userid.substr(0, slash);
    options.password = userid.substr(slash + 1, userid.find('@', slash) - slash - 1);
    return true;
}

bool readFile(const std::string& path, std::string& text)
{
    // The whole file is read at once. An empty file gives empty text and still returns true.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return !in.bad();
}

// Splits one record at the terminator; an enclosed field keeps terminators and
// doubled enclosures inside it.
std::vector<std::string> splitRecord(const std::string& record, char terminator, char enclosure)
{
    // Example with ',' as terminator and '"' as enclosure: the record a,"b,""c""",d gives the
    // fields a, b,"c" and d. Text after a closing enclosure, up to the next terminator, is added
    // to the field. An empty record gives one empty field, and enclosure 0 turns enclosed fields
    // off.
    std::vector<std::string> fields;
    std::string field;
    size_t i = 0;
    while (true) {
        field.clear();
        if (enclosure && i < record.size() && record[i] == enclosure) {
            for (++i; i < record.size(); ++i) {
                if (record[i] != enclosure) {
                    field += record[i];
                } else if (i + 1 < record.size() && record[i + 1] == enclosure) {
                    field += enclosure;
                    ++i;
                } else {
                    ++i;
                    break;
                }
            }
        }
        size_t end = record.find(terminator, i);
        field += record.substr(i, end == std::string::npos ? std::string::npos : end - i);
        fields.push_back(field);
        if (end == std::string::npos)
            return fields;
        i = end + 1;
    }
}

// The characters that may continue a :name reference.
bool isNamePart(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

// A column's SQL expression with every :name replaced by that field's value.
std::string bindExpression(const std::string& expression, const std::map<std::string, std::string>& values)
{
    // Example: with V as AMOUNT's value text, ":amount*100" becomes "V*100". Names are looked up
    // upper-cased. A ':' followed by an unknown name, or by no name character, is copied as it is,
    // and any name characters after it follow as plain text.
    std::string out;
    for (size_t i = 0; i < expression.size();) {
        size_t end = i + 1;
        while (expression[i] == ':' && end < expression.size() && isNamePart(expression[end]))
            ++end;
        auto it = expression[i] == ':' && end > i + 1
                      ? values.find(OracleToUpper(expression.substr(i + 1, end - i - 1)))
                      : values.end();
        if (it == values.end()) {
            out += expression[i++];
            continue;
        }
        out += it->second;
        i = end;
    }
    return out;
}

// The column list of the INSERT: every column but the fillers.
std::string insertColumns(const CLoadControl& control)
{
    // Example: columns A, F (filler) and B on table T give "insert into T (A, B) values "; tuples
    // from recordValues follow it.
    std::string names;
    for (const CLoadColumn& column : control.columns) {
        if (!column.filler)
            names += (names.empty() ? "" : ", ") + column.name;
    }
    return "insert into " + control.table + " (" + names + ") values ";
}

// The VALUES tuple of one record, or false with the reason when the record cannot be loaded.
bool recordValues(const CLoadControl& control, const std::string& record, std::string& tuple,
                  std::string& reason)
{
    // A NUL byte makes the record be refused here, before any SQL text is built from it.
    if (record.find('\0') != std::string::npos) {
        reason = "record contains a NUL byte";
        return false;
    }
    std::vector<std::string> fields = splitRecord(record, control.terminator, control.enclosure);
    // Field values as SQL text, by upper-case column name; as in Oracle, an empty field is NULL.
    std::map<std::string, std::string> values;
    // Fields are matched in order to the columns that read from the data. Fields beyond the last
    // such column are ignored.
    size_t next = 0;
    for (const CLoadColumn& column : control.columns) {
        if (!column.fromField)
            continue;
        // A missing trailing field is an error unless TRAILING NULLCOLS is set; with it set, the
        // field becomes NULL.
        if (next >= fields.size() && !control.trailingNullcols) {
            reason = "Column not found before end of logical record (use TRAILING NULLCOLS)";
            return false;
        }
        const std::string field = next < fields.size() ? fields[next] : "";
        ++next;
        // A filler column that reads a field is bound here too, so a column expression can refer
        // to it even though it is not inserted.
        values[OracleToUpper(column.name)] = field.empty() ? "NULL" : oraSqlLiteral(field);
    }
    tuple = "(";
    // This pass follows the same column order and filler skipping as insertColumns, so each value
    // lines up with its column name.
    for (const CLoadColumn& column : control.columns) {
        if (column.filler)
            continue;
        std::string value;
        // Precedence: SYSDATE first, then a constant for a column without a field, then an
        // expression, then a date mask, then the plain field value.
        if (column.sysdate)
            value = "SYSDATE";
        else if (!column.fromField)
            value = column.constant.empty() ? "NULL" : oraSqlLiteral(column.constant);
        else if (!column.expression.empty())
            value = bindExpression(column.expression, values);
        else if (column.date && !column.mask.empty())
            value = "to_date(" + values[OracleToUpper(column.name)] + ", " + oraSqlLiteral(column.mask) + ")";
        else
            value = values[OracleToUpper(column.name)];
        tuple += (tuple.size() > 1 ? ", " : "") + value;
    }
    tuple += ")";
    return true;
}

// Prints the message, the session's error text and the statement text. It returns kFailure so
// callers can return its result directly.
int fail(const char* what, const COraError& error)
{
    std::fprintf(stderr, "%s\n%s%s\n", what, error.msg.c_str(), error.stm_text.c_str());
    return kFailure;
}

// Prepares the table for the load method; false when the load cannot start.
bool prepareTable(COraSession& session, const CLoadControl& control)
{
    std::vector<std::string> columns;
    std::vector<COraRow> rows;
    // Selecting at most one row checks that the table can be described and also shows whether it
    // holds any row, which the INSERT method requires to be empty.
    if (session.openQuery("select * from " + control.table + " where rownum < 2", columns) != 0 ||
        session.fetch(1, rows) < 0 || session.closeQuery() != 0) {
        fail(("SQL*Loader-941: Error during describe of table " + control.table).c_str(),
             session.lastError());
        return false;
    }
    switch (control.method) {
        case CLoadControl::Insert:
            if (!rows.empty()) {
                std::fprintf(stderr,
                             "SQL*Loader-601: For INSERT option, table must be empty.  Error on table %s\n",
                             control.table.c_str());
                return false;
            }
            return true;
        case CLoadControl::Append:
            return true;
        case CLoadControl::Replace:
        case CLoadControl::Truncate: {
            // REPLACE deletes the existing rows, while TRUNCATE truncates the table.
            const char* empty = control.method == CLoadControl::Replace ? "delete from " : "truncate table ";
            if (session.execute(empty + control.table) == 0)
                return true;
            fail("SQL*Loader-926: OCI error while emptying the table", session.lastError());
            return false;
        }
    }
    // Reached only by a method value outside the cases above.
    return false;
}

struct Counts {
    long loaded = 0;
    long rejected = 0;
    long discarded = 0;
};

// Reports and counts one rejected record; false when the error limit is passed.
bool reject(const CLoadControl& control, const Options& options, long number, const std::string& record,
            const std::string& reason, std::ofstream& bad, Counts& counts)
{
    // Each rejection raises the count before the limit check. Example: errors=50 lets 50
    // rejections pass and stops at the 51st, and errors=0 stops at the first.
    std::printf("Record %ld: Rejected - Error on table %s.\n%s\n", number, control.table.c_str(),
                reason.c_str());
    ++counts.rejected;
    if (!options.bad.empty()) {
        // The bad file is opened and truncated on the first rejection only, so no bad file is
        // written when nothing is rejected.
        if (!bad.is_open())
            bad.open(options.bad, std::ios::binary | std::ios::trunc);
        bad << record << '\n';
    }
    if (options.errors >= 0 && counts.rejected > options.errors) {
        std::printf("MAXIMUM ERROR COUNT EXCEEDED - Above statistics reflect partial run.\n");
        return false;
    }
    return true;
}

// A record waiting for its batch: its number for messages, its raw text for the bad file, and its
// VALUES tuple.
struct Pending {
    long number;
    std::string record;
    std::string tuple;
};

// Inserts a batch of records with one statement; when that fails, record by
// record, so that only the records the table refuses are rejected.
bool insertBatch(COraSession& session, const CLoadControl& control, const Options& options,
                 std::vector<Pending>& batch, std::ofstream& bad, Counts& counts)
{
    if (batch.empty())
        return true;
    std::string head = insertColumns(control);
    std::string sql = head;
    for (size_t i = 0; i < batch.size(); ++i)
        sql += (i ? ", " : "") + batch[i].tuple;
    bool going = true;
    // The whole batch is sent as one multi-row INSERT. If the database refuses it, each record is
    // retried alone so that only the refused ones are rejected, until the error limit stops the
    // retries.
    if (session.execute(sql) == 0) {
        counts.loaded += static_cast<long>(batch.size());
    } else {
        for (const Pending& p : batch) {
            if (!going)
                break;
            if (session.execute(head + p.tuple) == 0)
                ++counts.loaded;
            else
                going = reject(control, options, p.number, p.record, session.lastError().msg, bad, counts);
        }
    }
    // The batch is cleared even when the error limit stopped the retries, because the load ends at
    // that point anyway.
    batch.clear();
    return going;
}

// Loads every record of `data`; false when the error limit stopped the load.
bool loadRecords(COraSession& session, const CLoadControl& control, const Options& options,
                 const std::string& data, Counts& counts)
{
    std::ofstream bad;
    std::istringstream in(data);
    std::vector<Pending> batch;
    std::string record, tuple, reason;
    // Records are split at newlines and numbered from 1, blank and rejected records included, so
    // the numbers match the data file's lines.
    for (long number = 1; std::getline(in, record); ++number) {
        if (record.empty()) {
            std::printf("Record %ld: Discarded - all columns null.\n", number);
            ++counts.discarded;
            continue;
        }
        // The pending batch is flushed before this record is rejected. Messages and counts
        // therefore follow record order, and the error limit sees earlier rejections first.
        if (!recordValues(control, record, tuple, reason)) {
            if (!insertBatch(session, control, options, batch, bad, counts) ||
                !reject(control, options, number, record, reason, bad, counts)) {
                return false;
            }
            continue;
        }
        batch.push_back({number, record, tuple});
        // Each batch is sent as soon as it holds 500 records; the rest is sent after the last
        // record.
        if (batch.size() == kBatchRows && !insertBatch(session, control, options, batch, bad, counts))
            return false;
    }
    return insertBatch(session, control, options, batch, bad, counts);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: sqlldr USER/PASSWORD control=FILE [data=FILE] [errors=N] [bad=FILE]\n");
        return kFailure;
    }
    std::string text, error;
    CLoadControl control;
    if (!readFile(options.control, text)) {
        std::fprintf(stderr, "SQL*Loader-500: Unable to open file (%s)\n", options.control.c_str());
        return kFailure;
    }
    if (!parseLoadControl(text, control, error)) {
        std::fprintf(stderr, "SQL*Loader-350: Syntax error in %s: %s\n", options.control.c_str(),
                     error.c_str());
        return kFailure;
    }
    // data= takes precedence over the control file's infile.
    std::string dataPath = options.data.empty() ? control.infile : options.data;
    std::string data;
    if (!readFile(dataPath, data)) {
        std::fprintf(stderr, "SQL*Loader-500: Unable to open file (%s)\n", dataPath.c_str());
        return kFailure;
    }

    COraSession session;
    if (session.logon(options.user, options.password) != 0) {
        return fail("SQL*Loader-128: unable to begin a session", session.lastError());
    }
    if (!prepareTable(session, control))
        return kFailure;
    Counts counts;
    // The result is not checked. Rows loaded before the error limit stopped the load are still
    // committed, and the counts show the partial run.
    loadRecords(session, control, options, data, counts);
    if (session.commit() != 0)
        return fail("SQL*Loader-926: OCI error while committing", session.lastError());

    std::printf(
        "Table %s:\n  %ld Rows successfully loaded.\n  %ld Rows not loaded due to data errors.\n"
        "  %ld Rows not loaded because all fields were null.\n",
        control.table.c_str(), counts.loaded, counts.rejected, counts.discarded);
    // Any rejected or discarded record gives the warning code, even when every other row loaded.
    return counts.rejected || counts.discarded ? kWarning : kSuccess;
}
