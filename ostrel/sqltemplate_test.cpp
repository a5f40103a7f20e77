/*
 * Table-driven checks of FillTemplate: one table must come out exactly as printf would print it,
 * the other must be refused with a non-empty error.
 */
#include "ostrel/sqltemplate.h"

#include <gtest/gtest.h>

namespace {

TEST(SqlTemplateTest, FillsLikePrintfWithTextArguments)
{
    // In "%3$d %3$02d %s" both positioned conversions read "7" and the unpositioned "%s" still
    // takes the first argument, giving "7 07 a".
    struct Case {
        const char* tpl;
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {"create table %s (a int)", {"T1"}, "create table T1 (a int)"},
        {"insert into M%1$.6s select '%1$s' from %2$s",
         {"20130128", "MEM"},
         "insert into M201301 select '20130128' from MEM"},
        {"%3$d %3$02d %s", {"a", "b", "7"}, "7 07 a"},
        {"%-4s|%4s|%%", {"ab", "cd"}, "ab  |  cd|%"},
        {"no conversion", {}, "no conversion"},
        {"%.4s", {"20130128"}, "2013"},
    };
    for (const Case& c : cases) {
        std::string out, error;
        ASSERT_TRUE(FillTemplate(c.tpl, c.args, out, error)) << c.tpl << ": " << error;
        EXPECT_EQ(c.out, out) << c.tpl;
    }
}

TEST(SqlTemplateTest, RefusesWhatPrintfWouldReadWithoutAnArgument)
{
    struct Case {
        const char* tpl;
        std::vector<std::string> args;
    } cases[] = {
        {"%s %s", {"one"}},      // one argument too few
        {"%3$s", {"a", "b"}},    // position past the arguments
        {"%n", {"a"}},           // writes memory
        {"%x %p %f %c", {"a"}},  // other conversions
        {"%ld", {"1"}},          // length modifiers
        {"%d", {"12a"}},         // not an integer
        {"%d", {""}},            //
        {"%*s", {"3", "a"}},     // width from an argument
        {"%99999s", {"a"}},      // a width no template needs
        {"trailing %", {}},      //
    };
    for (const Case& c : cases) {
        std::string out, error;
        // Only the refusal and the error text are checked, since out is undefined after a refusal.
        EXPECT_FALSE(FillTemplate(c.tpl, c.args, out, error)) << c.tpl << " gave " << out;
        EXPECT_FALSE(error.empty()) << c.tpl;
    }
}

}  // namespace
