// The database configuration shared with the web application.
//
// CDBInfo reads the key-value file "dbinfo.conf"; MYSQLAUTH carries the
// connection settings taken from it; CDBPolicy builds the one MYSQLAUTH of the
// process. g_DBinfo is that process-wide instance, built before main runs: a
// program that links it ends with status 1 when the file cannot be read.
#ifndef QELVOR_COMMON_DBINFO_H
#define QELVOR_COMMON_DBINFO_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The connection settings of one database session.
struct MYSQLAUTH {
    std::string host;
    uint32_t port;
    std::string user;
    std::string password;
    std::string dbname;         // database to connect to (MySQL: the current database)
    std::string reserved_text;  // always empty; read by no connection
    int reserved_int;           // always 0; read by no connection
    std::string dbtype;         // "mysql", "oracle" or any other text from the file
    std::string set_password;   // password of the per-device database users

    MYSQLAUTH();
    explicit MYSQLAUTH(const MYSQLAUTH* other);
    MYSQLAUTH(const MYSQLAUTH& other) = default;
    MYSQLAUTH& operator=(const MYSQLAUTH& other) = default;
};

// One entry of the database list ("dbname%d", "dbdepict%d").
struct _dbinfo {
    std::string name;
    std::string depict;
};

// Reader of a dbinfo.conf file: "key = value" lines, the first '=' splits,
// both sides trimmed, the first occurrence of a key counts, and every line
// between the first and the last must contain '='.
class CDBInfo {
public:
    // path is not copied and must stay valid; a null path is a programming error.
    explicit CDBInfo(const char* path);

    bool readConfig();

    std::string getHost();
    std::string getUser();
    std::string getPsw();
    std::string getDBName();
    std::string getDBType();
    std::string getNewUserPassword();
    std::string getFilePath();
    // The value of any key, or an empty string.
    std::string getValue(const std::string& key);
    // The port, or -1 when it is not made of decimal digits only.
    int getPort();
    // The number of list entries, or 0.
    int getDBCount();
    // One entry per index 0 .. count-1; ends the process (status 0) when the
    // count is 0.
    std::vector<_dbinfo> getDBInfoList();

    // False for an empty text or one with a character outside 0-9.
    bool ToInteger(std::string text, unsigned int* out);
    // Removes leading and trailing white space in place and returns the result.
    std::string trim_all(std::string& text);
    // Takes the next line off text (trimmed); the last line leaves text as it is.
    std::string getLine(std::string& text);
    // Splits at the first '=' and adds the pair unless the key is known; false
    // when the line has no '='.
    bool insertLine(std::string line);
    bool setMapInfo(std::string text);

private:
    std::map<std::string, std::string> m_map;
    const char* m_path;
    std::string m_strError;
};

// The connection settings of the process, read once from the configuration.
class CDBPolicy {
public:
    // Reads the fixed configuration path; ends the process with status 1 (after
    // the line "dbinfo.readConfig(%s) error. exit") when it cannot be read.
    CDBPolicy();
    // The same from another file.
    explicit CDBPolicy(const char* path);

    MYSQLAUTH* getDBPolicy();

private:
    MYSQLAUTH m_auth;
};

// The process-wide configuration, defined beside the start-up skeleton
// (daemon_main.cpp): a program that uses it is built on that frame.
extern CDBPolicy g_DBinfo;

#endif
