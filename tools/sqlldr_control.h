// The control files that the sqlldr stand-in reads: the clauses of SQL*Loader's
// control-file language that the loader's templates use.
//
//   [OPTIONS (...)] LOAD [DATA] [CHARACTERSET name]
//   INFILE 'file' [BADFILE 'file'] [DISCARDFILE 'file']
//   [INSERT | APPEND | REPLACE | TRUNCATE]
//   INTO TABLE name [INSERT | APPEND | REPLACE | TRUNCATE]
//   [FIELDS TERMINATED BY 'c' | '\t' | X'hh' [[OPTIONALLY] ENCLOSED BY ...]]
//   [TRAILING NULLCOLS]
//   (column [field], column [field], ...)
//
// A column field description is any of: CHAR[(n)], INTEGER EXTERNAL[(n)] and the like (the
// field is read as text), DATE|TIMESTAMP ["mask"] (converted with TO_DATE),
// FILLER (the field is read and not loaded), CONSTANT 'value', SYSDATE, and a SQL
// expression in double quotes in which :column stands for the field.
#ifndef QELVOR_TOOLS_SQLLDR_CONTROL_H
#define QELVOR_TOOLS_SQLLDR_CONTROL_H

#include <string>
#include <vector>

struct CLoadColumn {
    std::string name;
    bool filler = false;     // FILLER: a field of the record that is not loaded
    bool fromField = true;   // false for CONSTANT and SYSDATE: no field is read
    std::string mask;        // DATE "mask"
    bool date = false;       // DATE or TIMESTAMP
    std::string constant;    // CONSTANT 'value'
    bool sysdate = false;    // SYSDATE
    std::string expression;  // "SQL expression" with :name for the field
};

struct CLoadControl {
    enum Method { Insert, Append, Replace, Truncate };

    std::string infile;
    Method method = Insert;
    std::string table;
    char terminator = '\t';
    char enclosure = 0;  // 0: fields are not enclosed
    bool trailingNullcols = false;
    std::vector<CLoadColumn> columns;
};

// Parses a control file's text; false with the reason in `error`.
bool parseLoadControl(const std::string& text, CLoadControl& control, std::string& error);

#endif
