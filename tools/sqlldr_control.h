// The control files that the sqlldr stand-in reads: the clauses of SQL*Loader's
// control-file language that the loader's templates use.
//
//   [OPTIONS (...)] LOAD [DATA] [CHARACTERSET name]
//   INFILE 'file' [BADFILE 'file'] [DISCARDFILE 'file']
//   [INSERT | APPEND | REPLACE | TRUNCATE]
//   INTO TABLE name [INSERT | APPEND | REPLACE | TRUNCATE]
//   [FIELDS TERMINATED BY 'c' | '\t' | X'hh' [[OPTIONALLY] ENCLOSED BY ...]]
//   [TRAILING NULLCOLS]
//   (column, column, ...)
#ifndef QELVOR_TOOLS_SQLLDR_CONTROL_H
#define QELVOR_TOOLS_SQLLDR_CONTROL_H

#include <string>
#include <vector>

struct CLoadControl {
    enum Method { Insert, Append, Replace, Truncate };

    std::string infile;
    Method method = Insert;
    std::string table;
    char terminator = '\t';
    char enclosure = 0;  // 0: fields are not enclosed
    bool trailingNullcols = false;
    std::vector<std::string> columns;
};

// Parses a control file's text; false with the reason in `error`.
bool parseLoadControl(const std::string& text, CLoadControl& control, std::string& error);

#endif
