/*
 * Checks the sibling lookup against one temporary XML file. The file holds two sqlldr_ctl elements
 * with a comment between them, then an element of another name, all under one root. SetUp writes a
 * fresh file for each test and TearDown removes it.
 */
#include "common/xmlfields.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

class XmlFieldsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkstemp replaces the six X's with a unique suffix and creates the file. The descriptor
        // is closed, and the file is reopened by name through stdio to write the fixture text.
        char name[] = "/tmp/xmlfields_test_XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        m_path = name;
        FILE* f = fopen(m_path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(
            "<root>\n"
            "  <sqlldr_ctl table=\"all\">first</sqlldr_ctl>\n"
            "  <!-- a comment between the templates -->\n"
            "  <sqlldr_ctl table=\"REPLACE\">second</sqlldr_ctl>\n"
            "  <other table=\"MEM_F\">third</other>\n"
            "</root>\n",
            f);
        fclose(f);
    }
    void TearDown() override { unlink(m_path.c_str()); }

    std::string m_path;
};

TEST_F(XmlFieldsTest, PicksTheSiblingWithTheWantedAttribute)
{
    // Each row gives the attribute pair, the miss mode and the expected text. A half-empty pair
    // never filters, so it gives the first element's text even in Empty mode. Only a full pair
    // that matches nothing shows the difference between the two modes.
    struct {
        std::pair<std::string, std::string> prop;
        XmlFieldMiss miss;
        const char* want;
    } cases[] = {
        {{"", ""}, XmlFieldMiss::Empty, "first"},
        {{"table", ""}, XmlFieldMiss::Empty, "first"},
        {{"", "REPLACE"}, XmlFieldMiss::Empty, "first"},
        {{"table", "all"}, XmlFieldMiss::Empty, "first"},
        {{"table", "REPLACE"}, XmlFieldMiss::Empty, "second"},
        // Siblings are walked whatever their element name.
        {{"table", "MEM_F"}, XmlFieldMiss::Empty, "third"},
        {{"table", "none"}, XmlFieldMiss::Empty, ""},
        {{"table", "none"}, XmlFieldMiss::FirstNode, "first"},
    };
    // The attribute pair streamed after the check names the failing row in the message.
    for (const auto& c : cases)
        EXPECT_EQ(c.want, GetXMLFields("test", m_path, "/root/sqlldr_ctl", c.prop, c.miss))
            << c.prop.first << "=" << c.prop.second;
}

TEST_F(XmlFieldsTest, FailuresGiveTheEmptyText)
{
    std::pair<std::string, std::string> none;
    // A path with no element and a file that cannot be parsed both give the empty text, even in
    // FirstNode mode, because the fallback needs a found element.
    EXPECT_EQ("", GetXMLFields("test", m_path, "/root/missing", none, XmlFieldMiss::FirstNode));
    EXPECT_EQ("",
              GetXMLFields("test", m_path + ".absent", "/root/sqlldr_ctl", none, XmlFieldMiss::FirstNode));
}

}  // namespace
