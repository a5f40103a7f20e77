// The statement forms that this system sends to Oracle, recognised so that the
// PostgreSQL session (oraclient.cpp) can give them Oracle's meaning. It is a table
// of this system's statements, not a general SQL translator: a statement that
// matches no form is passed through unchanged, apart from three small rewrites
// inside queries and DML (see oraTranslate).
#ifndef QELVOR_TARSK_ORATRANSLATE_H
#define QELVOR_TARSK_ORATRANSLATE_H

#include <string>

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
    CreateExternalTable,  // create table NAME (COLUMNS) organization external (... default
                          //   directory DIR ... location ('FILE') ...) [reject limit ...]
    AlterLocation,        // alter table NAME location ('FILE')
    DropTable,            // drop table NAME
};

struct COraStatement {
    COraForm form = COraForm::Dml;
    std::string sql;        // Query, Dml, Ddl: the text for the server; else the statement as given
    std::string name;       // the user, directory or table the form acts on, as written
    std::string text;       // the password, the directory path or the file name
    std::string columns;    // CreateExternalTable: the column definitions as written
    std::string directory;  // CreateExternalTable: the default directory
    char delimiter = '\t';  // CreateExternalTable: the field terminator
    char enclosure = 0;     // CreateExternalTable: the optional field enclosure, 0 for none
    bool replace = false;   // CreateDirectory: "or replace" was given
};

// Finds the form of `sql`. For queries and DML three rewrites apply: in a query,
// "where rownum < N" (or "and rownum < N", "<=") at the end of the query or of a
// sub-query becomes a LIMIT; a query that ends in an unnamed sub-query in FROM,
// as "select count(*) from ( ... )", gets a name for it; in queries and DML,
// "SEQ.nextval" and "SEQ.currval" become nextval('SEQ') and currval('SEQ').
// A text that cannot be tokenized is passed through as Dml.
COraStatement oraTranslate(const std::string& sql);

#endif
