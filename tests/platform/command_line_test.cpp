/*
 * Checks qz_join_command_line on a table of argument vectors: the first word is dropped and the
 * rest are joined unchanged, one blank between each.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CommandLine, ArgumentsAfterTheNameAreJoinedWithOneBlank)
{
    struct Case {
        std::vector<const char*> argv;
        const char* expected;
    } cases[] = {
        {{"qzmusic"}, ""},
        {{"qzmusic", "QzMusicCtl_1"}, "QzMusicCtl_1"},
        {{"qzmusic", "QzMusicCtl_1", "1234"}, "QzMusicCtl_1 1234"},
        {{"qzmusic", "\"name\"", "", "12"}, "\"name\"  12"},
        {{"/usr/bin/qzmusic", "a b", "c"}, "a b c"},
    };
    for (Case& c : cases) {
        std::vector<char*> argv;
        for (const char* word : c.argv)
            argv.push_back(const_cast<char*>(word));
        // A null entry ends the vector as in a real argv, and the count passed leaves it out.
        argv.push_back(nullptr);
        EXPECT_EQ(qz_join_command_line(static_cast<int>(c.argv.size()), argv.data()), c.expected);
    }
}
