// Oracle external tables (ORACLE_LOADER) on PostgreSQL. An external table NAME is
// a view over a function NAME$ext(file) of the same schema: the function reads
// the file's records through public.ora_external_lines (oraclient.sql: only files
// of registered directories), splits and converts them as the access parameters
// say, and skips the records it cannot convert as Oracle does under the table's
// reject limit: past the limit the query fails with ORA-30653; rejected records
// are counted in a warning in the server's log. The view carries the comment
// kExternalComment, by which the catalogue views show it as a table.
#ifndef QELVOR_TARSK_ORAEXTERNAL_H
#define QELVOR_TARSK_ORAEXTERNAL_H

#include <string>
#include <vector>

#include "tarsk/oratranslate.h"

extern const char kExternalComment[];

// The suffix of the reading function's name.
extern const char kExternalFunctionSuffix[];

// A PostgreSQL text literal (standard_conforming_strings on).
std::string oraSqlLiteral(const std::string& text);

// A PostgreSQL quoted identifier.
std::string oraSqlIdentifier(const std::string& name);

// The statements that create external table `name` (as written: NAME or
// SCHEMA.NAME) described by `e`; false with the reason when `e` cannot be read
// (a field list entry without a column of that name).
bool oraExternalStatements(const std::string& name, const COraExternal& e,
                           std::vector<std::string>& statements, std::string& error);

// The statement that points the external table SCHEMA.TABLE (catalogue names)
// at another file of its directory.
std::string oraExternalLocation(const std::string& schema, const std::string& table, const std::string& file);

// The statement that drops the external table SCHEMA.TABLE (catalogue names).
std::string oraExternalDrop(const std::string& schema, const std::string& table);

#endif
