/*
 * Checks that Format substitutes like printf and cuts long output: arguments of 10,237 and 10,238
 * characters pass whole, while 10,239 or 30,000 characters keep only 10,238.
 */
#include "common/Format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Format, FormatsLikePrintfAndCutsAt10238Characters)
{
    EXPECT_EQ("use WLAN_0012AB34", Format("use %s", "WLAN_0012AB34"));
    EXPECT_EQ("0012AB34-7", Format("%08X-%d", 0x12AB34u, 7));
    EXPECT_EQ("", Format("%s", ""));
    struct {
        size_t length;
        size_t kept;
    } cases[] = {{10237, 10237}, {10238, 10238}, {10239, 10238}, {30000, 10238}};
    for (const auto& c : cases) {
        std::string text(c.length, 'q');
        EXPECT_EQ(std::string(c.kept, 'q'), Format("%s", text.c_str())) << c.length;
    }
}

}  // namespace
