// Test support: the private PostgreSQL server that scripts/postgres started for
// this build tree (CTest fixture "postgres"), seen as the Oracle database of the
// tests. Only for test programs: they define QELVOR_BINARY_DIR.
#ifndef QELVOR_TARSK_ORATEST_H
#define QELVOR_TARSK_ORATEST_H

#include "common/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

// The server's facts: the keys of a matching dbinfo.conf (user, password,
// set_password, ...) and the libpq environment (PGHOST, PGPORT, PGDATABASE).
struct COraTestServer {
    std::map<std::string, std::string> facts;
    std::string get(const std::string& key) const
    {
        auto it = facts.find(key);
        return it == facts.end() ? std::string() : it->second;
    }
    std::string user() const { return get("user"); }
    std::string password() const { return get("password"); }
};

// Reads <build>/postgres/server.conf and puts the libpq environment into this
// process's environment, where the Oracle client layer (and any child process)
// finds it. False when the file is missing: the server is not running.
inline bool oraTestServer(COraTestServer& server)
{
    std::ifstream in(QELVOR_BINARY_DIR "/postgres/server.conf");
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            server.facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const char* name : {"PGHOST", "PGPORT", "PGDATABASE"}) {
        if (setenv(name, server.get(name).c_str(), 1) != 0)
            return false;
    }
    return !server.user().empty();
}

// A scratch directory of this process under <sandbox root>/oratest, which the
// database server can read (mode 0755 on both levels; the sandbox root lies
// where other users may pass, see scripts/sandbox); empty when it cannot be
// made. The caller removes it.
inline std::string oraTestDir(const std::string& base)
{
    std::string parent = std::string(QELVOR_ROOT[0] != '\0' ? QELVOR_ROOT : QELVOR_BINARY_DIR) + "/oratest";
    std::string dir = parent + "/" + base + "_" + std::to_string(getpid());
    for (const std::string& path : {parent, dir}) {
        if ((mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) || chmod(path.c_str(), 0755) != 0)
            return "";
    }
    return dir;
}

#endif
