// File helpers of the tour-user tests: a scratch directory per test, whole
// files written and read back.
#ifndef QELVOR_OSTREL_TOUR_TEST_FILES_H
#define QELVOR_OSTREL_TOUR_TEST_FILES_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/MysqlBase.h"

namespace tour_test {

// A directory of the test's own under /tmp, removed with everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        char name[] = "/tmp/tourlocaluser_XXXXXX";
        const char* made = mkdtemp(name);
        EXPECT_NE(nullptr, made);
        m_path = made != nullptr ? made : "/tmp";
    }
    ~ScratchDir() { std::filesystem::remove_all(m_path); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    EXPECT_TRUE(out.good()) << path;
}

// The whole content of a file; empty when it cannot be read.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a file of ";"-terminated statements ("--" comment lines allowed); the
// ";" itself is not sent, as an Oracle client does not take it.
inline void runSqlFile(CSqlBase& db, const std::string& path)
{
    const std::string text = readFile(path);
    ASSERT_FALSE(text.empty()) << path;
    std::string statement;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("--", 0) == 0)
            continue;
        statement += line + "\n";
        if (!line.empty() && line.back() == ';') {
            statement.erase(statement.size() - 2);
            ASSERT_EQ(0, db.executeSQL(statement.c_str(), 1)) << db.getLastError();
            statement.clear();
        }
    }
}

}  // namespace tour_test

#endif
