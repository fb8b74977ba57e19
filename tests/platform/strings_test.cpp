#include "winapi.h"

#include <gtest/gtest.h>

#include <string>

TEST(Strings, LstrcpynCopiesAtMostCountMinusOneAndTerminates)
{
    struct Case {
        const char* src;
        int count;
        const char* expected;
    } cases[] = {
        {"hello", 10, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
        {"hello", 2, "h"},      {"hello", 1, ""},      {"", 4, ""},
    };
    for (const Case& c : cases) {
        char dest[16];
        std::memset(dest, '#', sizeof dest);
        EXPECT_EQ(lstrcpynA(dest, c.src, c.count), dest);
        EXPECT_STREQ(dest, c.expected) << c.src << " " << c.count;
        EXPECT_EQ(dest[std::strlen(c.expected) + 1], '#') << "wrote past the terminator";
    }
}

TEST(Strings, LstrcpynReadsNoFurtherThanCount)
{
    // The source need not be terminated within the count: a path that fills
    // all 260 bytes of the control block is cut by the copy.
    char src[4] = {'a', 'b', 'c', 'd'};
    char dest[8];
    EXPECT_STREQ(lstrcpynA(dest, src, 4), "abc");
}

TEST(Strings, SnprintfFollowsTheWindowsRules)
{
    struct Case {
        size_t count;
        const char* argument;
        int result;
        const char* stored;  // what the buffer holds, up to the first '#'
    } cases[] = {
        {16, "dir", 13, "dir\\winmm.dll"},   // fits: terminated
        {13, "dir", 13, "dir\\winmm.dll#"},  // exactly fills: no terminator
        {8, "dir", -1, "dir\\winm#"},        // cut: no terminator
        {0, "dir", -1, "#"},
        {16, "", 10, "\\winmm.dll"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        buffer[31] = '\0';
        EXPECT_EQ(_snprintf(buffer, c.count, "%s\\winmm.dll", c.argument), c.result) << c.count;
        std::string stored(buffer);
        std::string expected(c.stored);
        EXPECT_EQ(stored.substr(0, expected.size()), expected) << c.count;
    }
}
