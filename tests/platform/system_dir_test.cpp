#include "winapi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

struct SystemDir : testing::Test {
    void TearDown() override { unsetenv("QZMUSIC_SYSTEM_DIR"); }
};

// This program sits in the build tree's program folder, as the player does:
// without the environment, the directory is the library folder found from
// there, and the build put the wave output library in it.
TEST_F(SystemDir, LibraryFolderBesideTheProgramsFolderWithoutTheEnvironment)
{
    unsetenv("QZMUSIC_SYSTEM_DIR");
    char buffer[MAX_PATH];
    UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
    fs::path expected = (fs::canonical("/proc/self/exe").parent_path() / QZ_SYSTEM_DIR_FROM_BIN).lexically_normal();
    EXPECT_EQ(length, expected.string().size());
    EXPECT_STREQ(buffer, expected.c_str());
    EXPECT_TRUE(fs::equivalent(buffer, QZ_SYSTEM_DIR)) << buffer;
    EXPECT_TRUE(fs::exists(std::string(buffer) + "/winmm.dll")) << buffer;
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
