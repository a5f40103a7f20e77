/*
 * Reads the key-value database configuration into a map and turns it into the connection settings
 * of the process. readConfig loads the whole file, setMapInfo cuts it into lines that insertLine
 * parses into m_map, and the getters look keys up there; getPort and getDBCount pass their text
 * through ToInteger. CDBPolicy reads through a temporary CDBInfo, copies its values into its
 * MYSQLAUTH and ends the process when reading fails, so a built CDBPolicy always holds settings
 * from a parsed file.
 */
#include "common/dbinfo.h"

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/Format.h"
#include "common/paths.h"
#include "common/qoe_center_log.h"

namespace {

// Bytes read per call while loading the file.
const size_t READ_CHUNK = 4096;

}  // namespace

MYSQLAUTH::MYSQLAUTH() : port(0), reserved_int(0) {}

// Delegates to the copy constructor through *other, so other must not be null.
MYSQLAUTH::MYSQLAUTH(const MYSQLAUTH* other) : MYSQLAUTH(*other) {}

CDBInfo::CDBInfo(const char* path) : m_path(path)
{
    // The check exists only in builds without NDEBUG; in others a null path reaches fopen in
    // readConfig.
    assert(path && "path");
}

bool CDBInfo::readConfig()
{
    FILE* fp = fopen(m_path, "r");
    if (!fp) {
        m_strError = "open db info config error!";
        return false;
    }
    std::string text;
    char buf[READ_CHUNK];
    size_t got;
    // The file is gathered whole before parsing, because setMapInfo needs the full text to trim
    // its ends and to find the last line.
    while ((got = fread(buf, 1, sizeof buf, fp)) > 0)
        text.append(buf, got);
    if (ferror(fp)) {
        m_strError = "read config file error!";
        fclose(fp);
        return false;
    }
    fclose(fp);
    // A failed parse leaves m_map holding the pairs read before the bad line, since setMapInfo
    // clears it first and inserts line by line.
    if (!setMapInfo(text)) {
        m_strError = "set config information error!";
        return false;
    }
    return true;
}

std::string CDBInfo::getValue(const std::string& key)
{
    std::map<std::string, std::string>::const_iterator it = m_map.find(key);
    return it == m_map.end() ? std::string() : it->second;
}

std::string CDBInfo::getHost()
{
    return getValue("host");
}
std::string CDBInfo::getUser()
{
    return getValue("user");
}
std::string CDBInfo::getPsw()
{
    return getValue("password");
}
std::string CDBInfo::getDBName()
{
    // The same key "dbname0" is the name of entry 0 in getDBInfoList.
    return getValue("dbname0");
}
std::string CDBInfo::getDBType()
{
    return getValue("dbtype");
}
std::string CDBInfo::getNewUserPassword()
{
    return getValue("set_password");
}
std::string CDBInfo::getFilePath()
{
    return getValue("filepath");
}

int CDBInfo::getPort()
{
    unsigned int port = 0;
    // Any text that is not digits only gives -1; CDBPolicy then stores it in a uint32_t as
    // 0xFFFFFFFF.
    return ToInteger(getValue("port"), &port) ? (int)port : -1;
}

int CDBInfo::getDBCount()
{
    unsigned int count = 0;
    return ToInteger(getValue("dbcount"), &count) ? (int)count : 0;
}

std::vector<_dbinfo> CDBInfo::getDBInfoList()
{
    int count = getDBCount();
    // Status 0, not an error status, also when "dbcount" is missing or not a number.
    if (count == 0)
        exit(0);
    std::vector<_dbinfo> list;
    for (int i = 0; i < count; ++i) {
        _dbinfo entry;
        // Index i builds keys such as "dbname1" and "dbdepict1"; a missing key leaves that field
        // empty.
        entry.name = getValue(Format("%s%d", "dbname", i));
        entry.depict = getValue(Format("%s%d", "dbdepict", i));
        list.push_back(entry);
    }
    return list;
}

bool CDBInfo::ToInteger(std::string text, unsigned int* out)
{
    // On any false result *out is left untouched.
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    *out = (unsigned int)strtoul(text.c_str(), nullptr, 10);
    return true;
}

std::string CDBInfo::trim_all(std::string& text)
{
    size_t begin = 0;
    // The cast to unsigned char keeps isspace defined for bytes above 127.
    while (begin < text.size() && isspace((unsigned char)text[begin]))
        ++begin;
    size_t end = text.size();
    while (end > begin && isspace((unsigned char)text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);
    return text;
}

std::string CDBInfo::getLine(std::string& text)
{
    size_t lf = text.find('\n');
    if (lf == std::string::npos)
        return text;
    std::string line = text.substr(0, lf);
    // The newline is erased with the line, so the next call starts at the following line; a "\r"
    // before it is removed by the trim.
    text.erase(0, lf + 1);
    return trim_all(line);
}

bool CDBInfo::insertLine(std::string line)
{
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    // insert does not replace an existing key, which is why the first occurrence of a key wins.
    m_map.insert(std::make_pair(trim_all(key), trim_all(value)));
    return true;
}

bool CDBInfo::setMapInfo(std::string text)
{
    // Trimming the whole text first drops blank lines and trailing "\r\n" at both ends; blank
    // lines in the middle still fail in insertLine.
    trim_all(text);
    m_map.clear();
    for (;;) {
        // Taken before getLine, because the last line is returned without shrinking text and the
        // loop could not tell it from the others afterwards; an empty text counts as one last,
        // empty line and fails.
        bool last = text.find('\n') == std::string::npos;
        if (!insertLine(getLine(text)))
            return false;
        if (last)
            return true;
    }
}

CDBPolicy::CDBPolicy() : CDBPolicy(QELVOR_DBINFO_CONF) {}

CDBPolicy::CDBPolicy(const char* path)
{
    CDBInfo info(path);
    if (!info.readConfig()) {
        g_loger("dbinfo", __LINE__, 2, "dbinfo.readConfig(%s) error. exit", path);
        exit(1);
    }
    m_auth.host = info.getHost();
    m_auth.port = (uint32_t)info.getPort();
    m_auth.user = info.getUser();
    m_auth.password = info.getPsw();
    m_auth.dbname = info.getDBName();
    m_auth.dbtype = info.getDBType();
    m_auth.set_password = info.getNewUserPassword();
    m_auth.reserved_int = 0;
    m_auth.reserved_text.clear();
    // Only the exact text "oci8" is renamed; every other type is kept as written.
    if (m_auth.dbtype == "oci8")
        m_auth.dbtype = "oracle";
}

MYSQLAUTH* CDBPolicy::getDBPolicy()
{
    return &m_auth;
}
