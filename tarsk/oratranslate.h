// The statement forms that this system sends to Oracle, recognised so that the
// PostgreSQL session (oraclient.cpp) can give them Oracle's meaning. Oracle's
// types and functions come from the orafce extension (schema oracle, searched
// before pg_catalog); this table covers what orafce does not: user and directory
// statements, external tables, and the rewrites listed at oraTranslate.
#ifndef QELVOR_TARSK_ORATRANSLATE_H
#define QELVOR_TARSK_ORATRANSLATE_H

#include <string>
#include <vector>

enum class COraForm {
    Query,                // select / with: rows come back
    Dml,                  // any other statement that is not DDL: part of the open transaction
    Ddl,                  // create, alter, drop, truncate, grant, revoke, rename, comment
    Commit,               // commit [work]
    Rollback,             // rollback [work]
    SetTransaction,       // set transaction read write
    CreateUser,           // create user NAME identified by PASSWORD
    AlterUser,            // alter user NAME identified by PASSWORD
    GrantDba,             // grant dba to NAME
    CreateDirectory,      // create [or replace] directory NAME as 'PATH'
    CreateExternalTable,  // create table NAME (COLUMNS) organization external (...) [reject limit ...]
    AlterLocation,        // alter table NAME location ('FILE')
    DropTable,            // drop table NAME
};

// One column of an external table: its name and its type, translated.
struct COraColumn {
    std::string name;
    std::string type;
};

// One field of an external table's field list.
struct COraField {
    std::string name;
    std::string mask;     // DATE MASK "..." (or TIMESTAMP MASK): the format of a date field
    long maxLength = -1;  // CHAR(n): the longest value; -1 when no length was given
};

// What an ORACLE_LOADER external table reads and how it converts the fields.
struct COraExternal {
    enum class Trim { None, Left, Right, Both };

    std::vector<COraColumn> columns;
    std::string directory;           // the default directory
    std::string location;            // the file
    char terminator = '\t';          // FIELDS TERMINATED BY
    char enclosure = 0;              // [OPTIONALLY] ENCLOSED BY, 0 for none
    bool missingFieldsNull = false;  // MISSING FIELD VALUES ARE NULL
    bool rejectAllNull = false;      // REJECT ROWS WITH ALL NULL FIELDS
    Trim trim = Trim::None;          // LRTRIM, LTRIM, RTRIM; NOTRIM and LDRTRIM trim nothing here
    long skip = 0;                   // SKIP n: records before the first row
    std::vector<COraField> fields;   // the field list, empty when none was given
    long rejectLimit = 0;            // REJECT LIMIT n; -1 for UNLIMITED
};

struct COraStatement {
    COraForm form = COraForm::Dml;
    std::string sql;        // Query, Dml, Ddl: the text for the server; else the statement as given
    std::string name;       // the user, directory or table the form acts on, as written
    std::string text;       // the password, the directory path or the file name
    bool replace = false;   // CreateDirectory: "or replace" was given
    COraExternal external;  // CreateExternalTable
};

// Finds the form of `sql`. Queries, DML and other DDL are rewritten where Oracle
// and PostgreSQL differ:
// - '' is NULL; SYSDATE and SYSTIMESTAMP are the statement's time;
// - the types NUMBER[(p[,s])], CLOB, BLOB, RAW(n), LONG become numeric, text and
//   bytea; VARCHAR2(n BYTE|CHAR) loses its length semantics;
// - storage clauses (TABLESPACE, STORAGE (...), PCTFREE, LOGGING ...) are
//   dropped, and so is the schema of an index name;
// - sequence options NOMAXVALUE, NOMINVALUE, NOCACHE, NOCYCLE, ORDER, NOORDER and
//   bounds beyond 64 bits take PostgreSQL's spelling;
// - SEQ.nextval and SEQ.currval become nextval('SEQ') and currval('SEQ');
// - "rownum < N", "rownum <= N" and "rownum = 1" as a condition of a query
//   without ORDER BY or GROUP BY of its own become a LIMIT, other uses of ROWNUM
//   become row_number() over (); MINUS becomes EXCEPT;
// - a sub-query in FROM or USING without a name gets one;
// - in MERGE, the target's alias or name is taken off the columns of UPDATE SET
//   and of the INSERT list, and the WHERE of a WHEN clause joins its condition.
// A text that cannot be tokenized is passed through as Dml.
COraStatement oraTranslate(const std::string& sql);

// The type part of a column definition, as oraTranslate rewrites it in DDL.
std::string oraTranslateType(const std::string& type);

#endif
