// Memory table loading: names derived from a memory file, the device database,
// the memory table and (Oracle) its external table, the kind F pre-conversion,
// and the load itself.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/Format.h"
#include "common/frame.h"
#include "common/paths.h"
#include "common/qoe_center_log.h"
#include "common/xmlfields.h"
#include "mervo/xmlstream.h"
#include "ostrel/Ostrel.h"
#include "ostrel/sqltemplate.h"
#include "tarsk/tarsk.h"

namespace {

// Longest memory-table field of a file name (the name buffer of 64 bytes).
const size_t MAX_TABLE_FIELD = 63;
// Positions of the memory table name overwritten with "000".
const size_t MINUTE_POS = 13;
// A memory table name holds its date at positions 4 to 11.
const size_t DATE_END = 12;
// The Oracle external-table steps read the kind letter here.
const size_t EXTERNAL_KIND_POS = 17;

// Returns the text after the last slash, or all of file when it has none. For example "/a/b.dat"
// gives "b.dat", and "dir/" gives an empty string.
std::string baseName(const std::string& file)
{
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// The first blank-delimited word of text, at most 8 characters (as "%8s").
std::string firstWord8(const std::string& text)
{
    // Leading whitespace is skipped. Text made only of whitespace gives an empty word, which every
    // caller treats as a name that cannot be derived.
    size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string::npos)
        return "";
    size_t end = text.find_first_of(" \t\n\v\f\r", start);
    // With no later blank the word runs to the end of text. A memory file name has no blanks, so
    // "1a2b3c4d-MEM_..." is cut to its first 8 characters, "1a2b3c4d".
    size_t len = (end == std::string::npos ? text.size() : end) - start;
    return text.substr(start, len < 8 ? len : 8);
}

// Returns the size in bytes, or -1 when stat fails. The stage text only labels the log line.
// FinishTaggedMemFile tests for -1 only on the delivered file and compares the sizes.
long fileSize(const std::string& path, const char* stage)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        g_loger("Ostrel", __LINE__, 3, "file (%s) stat error(%d)", path.c_str(), errno);
        return -1;
    }
    // Only the logged value is narrowed to unsigned; the returned long is not.
    g_loger("Ostrel", __LINE__, 3, "%s file size (%s)(%u)", stage, path.c_str(), unsigned(st.st_size));
    return long(st.st_size);
}

// Fills a configured template, logging a template that cannot be filled.
bool fillLogged(const std::string& tpl, const std::vector<std::string>& args, std::string& sql)
{
    // On failure the template and the error text from FillTemplate are logged at level 2, and
    // every caller gives up on its statement.
    std::string error;
    if (FillTemplate(tpl, args, sql, error))
        return true;
    g_loger("Ostrel", __LINE__, 2, "template <%s> not usable: %s", tpl.c_str(), error.c_str());
    return false;
}

}  // namespace

// Derives one of three names from a memory file name; any other key is logged and gives an empty
// string. "filepath" gives the full path, "dbname" gives the device database and "tablename" gives
// the memory table. An empty result always means the name cannot be derived, and LoadOneMemFile
// refuses the file.
std::string COstrel::GetItemFromName(std::string& file, const char* key)
{
    if (file.empty() || !key) {
        g_loger("Ostrel", __LINE__, 2, "file path is null");
        return "";
    }
    std::string item = key;
    if (item == "filepath") {
        // Any slash counts, so a relative "dir/x.dat" is also returned unchanged. A bare name gets
        // the data directory plus its first 8 characters as the device directory:
        // "1a2b3c4d-MEM_..." becomes DATA_DIR "1a2b3c4d/1a2b3c4d-MEM_...".
        if (file.find('/') != std::string::npos)
            return file;
        std::string id = firstWord8(file);
        return id.empty() ? "" : Format("%s%s/%s", QELVOR_OSTREL_DATA_DIR, id.c_str(), file.c_str());
    }
    // The database and table keys read only the base name, so no directory text can leak into an
    // SQL name.
    std::string base = baseName(file);
    if (item == "dbname") {
        std::string id = firstWord8(base);
        // For "1a2b3c4d-MEM_..." this gives "WLAN_1a2b3c4d".
        return id.empty() ? "" : "WLAN_" + id;
    }
    if (item == "tablename") {
        size_t dash = base.find('-');
        // A dash at position 0 means the name has no device part, as in "-MEM_...", and no table
        // name is given.
        if (dash == 0 || dash == std::string::npos)
            return "";
        size_t end = base.find('-', dash + 1);
        // The field runs from the first dash to the second, or to the end when there is only one
        // dash.
        std::string field =
            base.substr(dash + 1, end == std::string::npos ? std::string::npos : end - dash - 1);
        // A field longer than 63 characters is refused rather than cut, so two long fields that
        // differ only near their ends cannot share one table name.
        if (field.size() > MAX_TABLE_FIELD) {
            g_loger("Ostrel", __LINE__, 2, "file (%s) memory table field longer than %u characters",
                    file.c_str(), unsigned(MAX_TABLE_FIELD));
            return "";
        }
        // Fields of 13 characters or more get "000" at positions 13 to 15. Shorter ones are first
        // resized to 16, and the padding is overwritten at once. For example "MEM_2013012812345F"
        // becomes "MEM_2013012810005F", and "MEM_201301281" becomes "MEM_201301281000". Files
        // whose fields differ only at those positions therefore load into one table.
        if (field.size() >= MINUTE_POS) {
            if (field.size() < MINUTE_POS + 3)
                field.resize(MINUTE_POS + 3);
            field.replace(MINUTE_POS, 3, "000");
        }
        return field;
    }
    g_loger("Ostrel", __LINE__, 3, "key (%s) not valide on file (%s)", key, file.c_str());
    return "";
}

// Returns true when the device database exists, or once it has been made. On type 0 it is a
// database. On any other type it is a user of that name, created or re-passworded and then granted
// dba. That is the owner that TableExist queries for type 1.
bool COstrel::EnsureDatabase(const std::string& db)
{
    if (m_pSql->existDB(db.c_str()))
        return true;
    g_loger("Ostrel", __LINE__, -1, "last err is %s", m_pSql->getLastError().c_str());
    // The error logged above comes from the existence check and is kept only for the debug log.
    if (GetDBType() == 0) {
        std::string sql = "create database " + db;
        // The loader creates the same device databases: when it did so since
        // the check above, the database is there and the file can load.
        if (m_pSql->executeSQL(sql.c_str(), 1) != 0 && !m_pSql->existDB(db.c_str())) {
            g_loger("Ostrel", __LINE__, 2, "create db %s error %s", db.c_str(),
                    m_pSql->getLastError().c_str());
            return false;
        }
        return true;
    }
    std::string password = g_DBinfo.getDBPolicy()->set_password;
    std::string create = "create user " + db + " identified by " + password;
    // When create user fails, for example because the user already exists, alter user sets the
    // configured password instead. False is returned only when both fail.
    if (m_pSql->executeSQL(create.c_str(), 1) != 0) {
        g_loger("Ostrel", __LINE__, 2, "create db %s error %s", db.c_str(), m_pSql->getLastError().c_str());
        std::string alter = "alter user " + db + " identified by " + password;
        if (m_pSql->executeSQL(alter.c_str(), 1) != 0) {
            g_loger("Ostrel", __LINE__, 2, "alter db %s error %s", db.c_str(),
                    m_pSql->getLastError().c_str());
            return false;
        }
    }
    // The grant runs on both routes, the new user and the altered one.
    std::string grant = "grant dba to " + db;
    if (m_pSql->executeSQL(grant.c_str(), 1) != 0) {
        g_loger("Ostrel", __LINE__, 2, "grant db %s error %s", db.c_str(), m_pSql->getLastError().c_str());
        return false;
    }
    return true;
}

// Loads one delivered memory file and returns true when its rows are committed now or were
// committed before. The order is fixed: derive and check the names, then the database, table and
// load-record checks, then the optional kind F conversion, then the load. On false, nothing has
// been committed for this file. The caller then leaves the file where it is.
bool COstrel::LoadOneMemFile(std::string& path)
{
    if (path.empty()) {
        g_loger("Ostrel", __LINE__, 2, "file name is null");
        return false;
    }
    std::string full = GetItemFromName(path, "filepath");
    std::string db = GetItemFromName(path, "dbname");
    std::string table = GetItemFromName(path, "tablename");
    // The first empty name in the order path, database, table decides the message.
    const char* missing = full.empty()    ? "file (%s) path is null"
                          : db.empty()    ? "file (%s) dbname is null"
                          : table.empty() ? "file (%s) tablename is null"
                                          : nullptr;
    if (missing) {
        g_loger("Ostrel", __LINE__, 2, missing, path.c_str());
        return false;
    }
    // Every name below reaches SQL: only plain names do.
    std::string base = baseName(full);
    if (!ULIT::isIdentifier(db) || !ULIT::isIdentifier(table) || !ULIT::isPlainFileName(base)) {
        g_loger("Ostrel", __LINE__, 2, "file (%s) has a name that cannot be used in sql, not loaded",
                path.c_str());
        return false;
    }
    // Only a regular file of the data tree is loaded: the mode change and the
    // renames below must never reach through a link to a file elsewhere.
    struct stat st;
    if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        g_loger("Ostrel", __LINE__, 2, "file (%s) is no regular file, not loaded", path.c_str());
        return false;
    }
    // A table name shorter than 12 characters lacks the date at positions 4 to 11, so it is
    // refused before anything is created.
    if (table.size() < DATE_END) {
        g_loger("Ostrel", __LINE__, 2, "file (%s) table %s holds no date, not loaded", path.c_str(),
                table.c_str());
        return false;
    }
    if (!EnsureDatabase(db))
        return false;
    // A failed existence query also leads here, so creation is attempted and CreateOneMemTable's
    // own existTable check decides.
    if (!TableExist(table, db) && !CreateOneMemTable(table, db)) {
        g_loger("Ostrel", __LINE__, 2, "table (%s) create failed not load", table.c_str());
        return false;
    }
    // Rows committed before a crash or a lost reply, the file not yet renamed:
    // they are not loaded a second time, the caller only renames the file.
    CLoadRecord record = Record();
    // The record lookup is keyed by the delivered path full, never the tagged copy, so it matches
    // what LoadAndRecord and ExternalLoadOneMemFile store.
    if (!record.Prepare(db))
        return false;
    CLoadRecord::Found found = record.Find(db, full);
    if (found == CLoadRecord::FIND_FAILED)
        return false;
    if (found == CLoadRecord::LOADED) {
        g_loger("Ostrel", __LINE__, 0, "file (%s) was loaded before its rename, it is only renamed now",
                full.c_str());
        return true;
    }
    // A failed chmod is only logged; the load still goes on.
    if (chmod(full.c_str(), 0755) != 0)
        g_loger("Ostrel", __LINE__, 2, "chmod %s failed errno %d", full.c_str(), errno);
    // Kind F rows are loaded from their tagged copy; the delivered file stays
    // as it came until they are committed.
    std::string source = full;
    if (IsPreConverted(path)) {
        // When conversion fails, the delivered file itself is loaded, so the rows still arrive,
        // unconverted.
        if (ConvertMemF(full))
            source = TaggedName(full);
        else
            g_loger("Ostrel", __LINE__, 2, "convert file (%s) failed", table.c_str());
    }
    bool loaded = false;
    if (GetDBType() == 0) {
        // The ignore option of load data makes rows that clash with an existing unique key be
        // skipped rather than fail the whole statement.
        std::string load = Format("load data infile \"%s\" ignore into table %s.%s", source.c_str(),
                                  db.c_str(), table.c_str());
        // The record stores full, not source, so a later pass recognises the file whichever copy
        // was read.
        loaded = LoadAndRecord(load, db, full);
    } else {
        // The external table is first pointed at the file to read; only when that succeeds are its
        // rows merged into the memory table.
        loaded = PointExternalTable(table, db, source) && ExternalLoadOneMemFile(table, db, full);
    }
    if (!loaded) {
        g_loger("Ostrel", __LINE__, 2, "ret (%d) (%s)", 0, m_pSql->getLastError().c_str());
        // The tagged copy of a failed load is removed; the next pass converts the delivered file
        // again.
        if (source != full)
            unlink(source.c_str());
        return false;
    }
    g_loger("Ostrel", __LINE__, 3, "load table (%s.%s) success", db.c_str(), table.c_str());
    return true;
}

bool COstrel::IsPreConverted(std::string& path)
{
    std::string table = GetItemFromName(path, "tablename");
    // The kind is the last character of the table name, as in 'F' of "MEM_2013012810005F".
    // Pre-conversion is skipped whenever isFConvert() is true.
    return !table.empty() && table.back() == 'F' && !isFConvert();
}

bool COstrel::PointExternalTable(std::string& table, std::string& db, const std::string& source)
{
    // When the external table is absent it is created straight at source. Otherwise it is
    // repointed with alter table location, which takes only the base name of source.
    std::string external = table + "_external";
    if (!TableExist(external, db)) {
        std::string path = source;
        CreateOneExternalMemTable(table, db, path);
        return true;
    }
    std::string sql = "alter table " + db + "." + external + " location('" + baseName(source) + "')";
    int rc = m_pSql->executeSQL(sql.c_str(), 1);
    if (rc != 0) {
        g_loger("Ostrel", __LINE__, 2, "sql (%s) ret (%d) (%s)", sql.c_str(), rc,
                m_pSql->getLastError().c_str());
        return false;
    }
    return true;
}

CLoadRecord COstrel::Record()
{
    // The load records live in the table "ostrel_loaded". The third argument is true only for
    // database type 1.
    return CLoadRecord(m_pSql, "ostrel_loaded", GetDBType() == 1, "Ostrel");
}

// The load and its record commit in one transaction. Either both persist or neither does, so Find
// never reports rows that are missing, nor misses rows that are present.
bool COstrel::LoadAndRecord(const std::string& load, const std::string& db, const std::string& full)
{
    if (m_pSql->executeSQL("start transaction", 1) != 0)
        return false;
    if (m_pSql->executeSQL(load.c_str(), 1) == 0 && Record().Add(db, full) &&
        m_pSql->executeSQL("commit", 1) == 0)
        return true;
    // The error of the failed step stays the one reported.
    std::string error = m_pSql->getLastError();
    // A rollback is sent only over a live connection.
    if (m_pSql->isDBAlive())
        m_pSql->executeSQL("rollback", 1);
    g_loger("Ostrel", __LINE__, 2, "load of %s not committed: %s", full.c_str(), error.c_str());
    return false;
}

bool COstrel::TableExist(std::string& table, std::string db)
{
    if (table.empty()) {
        g_loger("Ostrel", __LINE__, -1, "table name is null, not exist");
        return false;
    }
    // Type 1 asks the catalogue for a table owned by the upper-cased device user. Other types list
    // the tables of the database that match the name.
    std::string sql = GetDBType() == 1
                          ? Format(
                                "select object_name from all_objects where owner= upper('%s') and "
                                "object_type='TABLE' and object_name = upper('%s')",
                                db.c_str(), OracleToUpper(table).c_str())
                          : Format("show tables from %s like \"%s\"", db.c_str(), table.c_str());
    g_loger("Ostrel", __LINE__, -1, "strSql is %s", sql.c_str());
    SqlRecordSet rows;
    int rc = m_pSql->fetchRecordSet(sql.c_str(), rows);
    // A failed query is reported as "no table", so LoadOneMemFile goes on to create it.
    if (rc != 0) {
        g_loger("Ostrel", __LINE__, 2, "sql (%s) failed ret (%d) (%s) ", sql.c_str(), rc,
                m_pSql->getLastError().c_str());
        return false;
    }
    if (rows.empty())
        return false;
    // Every matching row is logged at level -2. Only whether any row came back matters.
    for (SqlRecord& row : rows) {
        g_loger("Ostrel", __LINE__, -2, "******************************");
        for (auto& column : row)
            g_loger("Ostrel", __LINE__, -2, "%s:\t%s", column.first.c_str(), column.second.c_str());
    }
    return true;
}

const char* COstrel::TableConfigPath()
{
    // Type 1 reads the Oracle table configuration; every other type reads the default one.
    return GetDBType() == 1 ? QELVOR_ORACLE_WENDRA_XML : QELVOR_WENDRA_XML;
}

// Switches to the device database and creates the table from the XML configuration. MidCnt gives
// the number of MidTab entries. Each entry whose Name equals the table's last character has its
// Create template filled with the table name and run. When no entry matches, or MidCnt is 0 or not
// a number, nothing is created and true is returned.
bool COstrel::CreateOneMemTable(std::string& table, std::string db)
{
    if (!db.empty())
        m_pSql->changeDB(db.c_str(), g_DBinfo.getDBPolicy()->set_password.c_str());
    // A table that already exists needs no configuration, so the XML file is not even parsed.
    if (m_pSql->existTable(table.c_str()))
        return true;
    CXmlStream xml;
    if (!xml.parseFile(TableConfigPath())) {
        g_loger("Ostrel", __LINE__, 2, "parse xml file %s failed", TableConfigPath());
        return false;
    }
    std::string node = "/root/Mem/MidCnt";
    CXmlNode count = xml.getNode(node);
    if (!count) {
        g_loger("Ostrel", __LINE__, 2, "get node %s failed", node.c_str());
        return false;
    }
    int kinds = atoi(count.getContent().c_str());
    for (int i = 1; i <= kinds; ++i) {
        node = Format("/root/Mem/MidTab%d/Name", i);
        CXmlNode name = xml.getNode(node);
        if (!name) {
            g_loger("Ostrel", __LINE__, 2, "get node %s failed", node.c_str());
            return false;
        }
        // The Name node must hold exactly the kind letter, for example "F".
        if (name.getContent() != std::string(1, table.back()))
            continue;
        node = Format("/root/Mem/MidTab%d/Create", i);
        CXmlNode create = xml.getNode(node);
        if (!create) {
            g_loger("Ostrel", __LINE__, 2, "get node %s failed", node.c_str());
            return false;
        }
        std::string sql;
        if (!fillLogged(create.getContent(), {table}, sql))
            return false;
        if (m_pSql->executeSQL(sql.c_str(), 1) != 0) {
            g_loger("Ostrel", __LINE__, 2, "executeSQL < %s > error %s", sql.c_str(),
                    m_pSql->getLastError().c_str());
            return false;
        }
    }
    return true;
}

bool COstrel::CreateOneExternalMemTable(std::string& table, std::string& db, std::string& path)
{
    // The kind letter sits at position 17, so a name needs at least 18 characters.
    // "MEM_2013012810005F" has exactly 18, with 'F' there.
    if (table.size() <= EXTERNAL_KIND_POS) {
        g_loger("Ostrel", __LINE__, 2, "table name is error %s", table.c_str());
        return false;
    }
    // The filter selects the template entry whose table property is "MEM_" plus the kind letter,
    // as in "MEM_F".
    std::pair<std::string, std::string> filter("table", std::string("MEM_") + table[EXTERNAL_KIND_POS]);
    std::pair<std::string, std::string> none;
    std::string dirTpl = GetXMLFields(QELVOR_SQLLDR_CTL_XML, "/root/external_load/create_memdir", none);
    // The device part is the database name after its first five characters: "WLAN_0012AB34" gives
    // "0012AB34". A name of five characters or fewer gives no device, and nothing is created.
    std::string device = db.size() > 5 ? db.substr(5) : "";
    if (dirTpl.empty() || device.empty())
        return false;
    std::string sql;
    // The directory template is filled with the database and the device; its statement runs before
    // the table that reads from it.
    if (!fillLogged(dirTpl, {db, device}, sql))
        return false;
    g_loger("Ostrel", __LINE__, -1, "sql is %s", sql.c_str());
    if (m_pSql->executeSQL(sql.c_str(), 1) != 0) {
        g_loger("Ostrel", __LINE__, 2, "sql error %s", m_pSql->getLastError().c_str());
        return false;
    }
    std::string tableTpl = GetXMLFields(QELVOR_SQLLDR_CTL_XML, "/root/external_load/create_table", filter);
    if (tableTpl.empty())
        return false;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        g_loger("Ostrel", __LINE__, 2, "path error %s", path.c_str());
        return false;
    }
    // The table template gets the qualified external name, the database and the file's base name.
    if (!fillLogged(tableTpl, {db + "." + table + "_external", db, path.substr(slash + 1)}, sql))
        return false;
    g_loger("Ostrel", __LINE__, -1, "sql is %s", sql.c_str());
    if (m_pSql->executeSQL(sql.c_str(), 1) != 0) {
        g_loger("Ostrel", __LINE__, 2, "sql error %s", m_pSql->getLastError().c_str());
        return false;
    }
    return true;
}

bool COstrel::ExternalLoadOneMemFile(std::string& table, std::string& db, std::string& path)
{
    // The merge needs the memory table itself; its absence stops the load before any template is
    // read.
    if (!TableExist(table, db)) {
        g_loger("Ostrel", __LINE__, 2, "table %s not exist", table.c_str());
        return false;
    }
    if (table.size() <= EXTERNAL_KIND_POS) {
        g_loger("Ostrel", __LINE__, 2, "table name is error %s", table.c_str());
        return false;
    }
    std::pair<std::string, std::string> filter("table", std::string("MEM_") + table[EXTERNAL_KIND_POS]);
    std::string tpl = GetXMLFields(QELVOR_SQLLDR_CTL_XML, "/root/external_merge", filter);
    if (tpl.empty()) {
        g_loger("Ostrel", __LINE__, 2, "get xml error");
        return false;
    }
    std::string external = db + "." + table + "_external";
    std::string sql;
    // The merge template is filled with the qualified memory table as target and its external
    // table as source.
    if (!fillLogged(tpl, {db + "." + table, external}, sql))
        return false;
    g_loger("Ostrel", __LINE__, -1, "sql is %s", sql.c_str());
    if (m_pSql->executeSQL(sql.c_str(), 1) != 0) {
        g_loger("Ostrel", __LINE__, 2, "sql error %s", m_pSql->getLastError().c_str());
        return false;
    }
    // The record is committed with the merged rows, before the drop: a drop
    // (DDL) commits whatever is open even when it fails.
    if (!Record().Add(db, path) || m_pSql->executeSQL("commit", 1) != 0) {
        g_loger("Ostrel", __LINE__, 2, "sql error %s", m_pSql->getLastError().c_str());
        // The rollback also undoes the merge, so neither the rows nor the record remain.
        m_pSql->executeSQL("rollback", 1);
        return false;
    }
    // The rows are in: a drop that fails leaves the external table for the
    // next file of this memory table, which points it at its own file.
    sql = "drop table " + external;
    g_loger("Ostrel", __LINE__, -1, "sql is %s", sql.c_str());
    if (m_pSql->executeSQL(sql.c_str(), 1) != 0)
        g_loger("Ostrel", __LINE__, 2, "sql error %s", m_pSql->getLastError().c_str());
    return true;
}

std::string COstrel::GetXMLFields(const std::string& file, const std::string& xpath,
                                  std::pair<std::string, std::string>& prop)
{
    // A missing field comes back as an empty string, which every caller tests before filling a
    // template.
    return ::GetXMLFields("Ostrel", file, xpath, prop, XmlFieldMiss::Empty);
}

bool COstrel::ConvertMemF(const std::string& path)
{
    // The conversion works with this object's tour user.
    return ConvertMemFile(path, m_tourUser);
}

// The last extension after the last slash is replaced by ".tag", or ".tag" is appended when there
// is none. So "/d/x.dat" gives "/d/x.tag", and "/d.v/x" gives "/d.v/x.tag".
std::string TaggedName(const std::string& path)
{
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    bool suffixed = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (suffixed ? path.substr(0, dot) : path) + ".tag";
}

bool ConvertMemFile(const std::string& path, TourLocalUser& tour)
{
    if (path.empty()) {
        g_loger("Ostrel", __LINE__, -1, "file name is null convert failed");
        return false;
    }
    if (access(path.c_str(), F_OK) != 0) {
        g_loger("Ostrel", __LINE__, -1, "file %s not exist convert failed", path.c_str());
        return false;
    }
    fileSize(path, "before convert");
    std::string tagged = TaggedName(path);
    // A copy of an earlier try (cut off by a crash) is made afresh. One that
    // failed half-way is not loaded: the delivered file is loaded instead.
    if (tour.ParseMemfile(path, tagged) != 1) {
        unlink(tagged.c_str());
        g_loger("Ostrel", __LINE__, -1, "new file %s not exist convert failed", path.c_str());
        return false;
    }
    fileSize(tagged, "after convert");
    return true;
}

// Settles the files of a loaded kind F file. Returns false only when neither a tagged copy nor a
// regular ".mid" file exists, that is, when the file was loaded as delivered. Otherwise the tagged
// copy becomes ".mid". The delivered file is then removed, or kept as ".err" when it is larger.
bool FinishTaggedMemFile(const std::string& path)
{
    std::string tagged = TaggedName(path);
    // The tagged name always ends in ".tag", so dropping 4 characters leaves the stem: "/d/x.tag"
    // gives "/d/x" and then "/d/x.mid".
    std::string stem = tagged.substr(0, tagged.size() - 4);
    std::string done = stem + ".mid";
    if (access(tagged.c_str(), F_OK) == 0) {
        // A failed rename leaves both files: the next pass finds the load
        // record of the ".dat" file and comes back here.
        if (rename(tagged.c_str(), done.c_str()) != 0) {
            g_loger("Ostrel", __LINE__, 2, "rename %s failed errno %d", tagged.c_str(), errno);
            return true;
        }
    } else {
        struct stat st;
        // With no tagged copy left, a regular ".mid" file means an earlier pass renamed it and
        // stopped before handling the delivered file.
        if (lstat(done.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;  // loaded as delivered: no tagged copy
    }
    long delivered = fileSize(path, "delivered");
    // A delivered file that cannot be stat'ed, for example one already removed, leaves nothing
    // more to do.
    if (delivered < 0)
        return true;
    // Records were dropped when the tagged file is the smaller: the delivered
    // file stays beside the loaded one.
    if (fileSize(done, "after rename") < delivered) {
        std::string kept = stem + ".err";
        if (rename(path.c_str(), kept.c_str()) != 0)
            g_loger("Ostrel", __LINE__, 2, "rename %s failed errno %d", path.c_str(), errno);
    } else if (unlink(path.c_str()) != 0) {
        g_loger("Ostrel", __LINE__, 2, "unlink %s failed errno %d", path.c_str(), errno);
    }
    return true;
}
