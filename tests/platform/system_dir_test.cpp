#include "winapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

struct SystemDir : testing::Test {
    void TearDown() override { unsetenv("QZMUSIC_SYSTEM_DIR"); }
};

TEST_F(SystemDir, BuiltInDirectoryWithoutTheEnvironment)
{
    unsetenv("QZMUSIC_SYSTEM_DIR");
    char buffer[MAX_PATH];
    UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
    EXPECT_EQ(length, std::strlen(QZ_SYSTEM_DIR));
    EXPECT_STREQ(buffer, QZ_SYSTEM_DIR);
}

TEST_F(SystemDir, EnvironmentMovesIt)
{
    setenv("QZMUSIC_SYSTEM_DIR", "/opt/qz/system", 1);
    char buffer[MAX_PATH];
    EXPECT_EQ(GetSystemDirectoryA(buffer, MAX_PATH), 14u);
    EXPECT_STREQ(buffer, "/opt/qz/system");
}

TEST_F(SystemDir, TooSmallBufferGetsTheNeededSizeAndNothingWritten)
{
    setenv("QZMUSIC_SYSTEM_DIR", "/abc", 1);
    struct Case {
        UINT size;
        UINT result;
        const char* content;
    } cases[] = {
        {0, 5, "untouched"},
        {4, 5, "untouched"},
        {5, 4, "/abc"},
        {6, 4, "/abc"},
    };
    for (const Case& c : cases) {
        char buffer[16] = "untouched";
        EXPECT_EQ(GetSystemDirectoryA(buffer, c.size), c.result) << c.size;
        EXPECT_STREQ(buffer, c.content) << c.size;
    }
}
