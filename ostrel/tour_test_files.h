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

}  // namespace tour_test

#endif
