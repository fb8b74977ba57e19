// load_music against small WAVE files built byte by byte.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fault.h"
#include "playback/state.h"
#include "wave/load_music.h"
#include "wave_cases.h"

namespace {

// Counts the entries of /proc/self/fd, including the one opendir holds while it reads; each test
// takes two counts the same way, so that entry cancels and any difference is a descriptor the load
// left open.
int open_fds()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n;
}

// A held image from an earlier load, which every load must drop first.
void hold_stale_image()
{
    // Not freed here: load_music must release it, and g_pcm points inside the block as it would
    // after a real load.
    g_file = static_cast<BYTE*>(malloc(16));
    g_pcm = g_file + 4;
    g_pcmLen = 8;
}

// The state after a refused load: no image, no PCM pointer, no length.
void expect_nothing_held()
{
    EXPECT_EQ(g_file, nullptr);
    EXPECT_EQ(g_pcm, nullptr);
    EXPECT_EQ(g_pcmLen, 0u);
}

// Resets what a successful load leaves so the next case starts from nothing; free(nullptr) does
// nothing, so this also runs after refused cases.
void drop_image()
{
    free(g_file);
    g_file = nullptr;
    g_pcm = nullptr;
    g_pcmLen = 0;
}

Bytes good_wave()
{
    return riff(cat({chunk("fmt ", fmt16(4)), chunk("data", pattern(400))}));
}

class LoadMusicTable : public ::testing::TestWithParam<LoadCase> {
protected:
    void TearDown() override { drop_image(); }
};

TEST_P(LoadMusicTable, LoadsOrRejects)
{
    const LoadCase& c = GetParam();
    std::string path = write_file(c.name, c.file);
    hold_stale_image();
    // Fills the record with a byte pattern, so a field the loader does not write stands out
    // against the zero-padded expectation below.
    memset(&g_wfx, 0xA5, sizeof g_wfx);
    int fds = open_fds();

    bool ok = load_music(path.c_str());

    // The descriptor count is checked before the verdict, so a handle left open is caught on
    // refused files as well.
    EXPECT_EQ(open_fds(), fds);
    unlink(path.c_str());
    ASSERT_EQ(ok, c.ok);
    if (!ok) {
        expect_nothing_held();
        return;
    }
    ASSERT_NE(g_file, nullptr);
    // The whole file is held byte for byte, and g_pcm is checked as an offset into that image.
    EXPECT_EQ(0, memcmp(g_file, c.file.data(), c.file.size()));
    EXPECT_EQ(static_cast<size_t>(g_pcm - g_file), c.pcmAt);
    EXPECT_EQ(g_pcmLen, c.pcmLen);

    // The expected record is the case's bytes followed by zeros up to sizeof(WaveFormat), so bytes
    // the file did not supply must be zero and not the fill pattern.
    Bytes want(sizeof(WaveFormat), 0);
    ASSERT_LE(c.wfx.size(), want.size());
    std::copy(c.wfx.begin(), c.wfx.end(), want.begin());
    const BYTE* wfx = reinterpret_cast<const BYTE*>(&g_wfx);
    EXPECT_EQ(Bytes(wfx, wfx + sizeof(WaveFormat)), want);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadMusicTable, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST(LoadMusic, PathsThatAreNotReadableFilesFail)
{
    const std::string dir = temp_dir();
    // A missing file, a directory and the empty string.
    const std::string paths[] = {dir + "/missing.wav", dir, ""};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        hold_stale_image();
        int fds = open_fds();
        EXPECT_FALSE(load_music(path.c_str()));
        EXPECT_EQ(open_fds(), fds);
        expect_nothing_held();
    }
}

TEST(LoadMusic, FailureAfterSuccessDropsTheImage)
{
    std::string good = write_file("good", good_wave());
    // The second file has a format chunk and no data chunk.
    std::string bad = write_file("bad", riff(cat({chunk("fmt ", fmt16(4))})));
    ASSERT_TRUE(load_music(good.c_str()));
    EXPECT_FALSE(load_music(bad.c_str()));
    expect_nothing_held();
    unlink(good.c_str());
    unlink(bad.c_str());
}

TEST(LoadMusic, ShortReadFails)
{
    std::string path = write_file("short", good_wave());
    hold_stale_image();
    int fds = open_fds();
    // The injected read fault is armed for this one load and disarmed before any check, so later
    // tests read normally.
    qz_fault_arm(QZ_FAULT_READ_FILE, 1);
    EXPECT_FALSE(load_music(path.c_str()));
    qz_fault_arm(QZ_FAULT_READ_FILE, 0);
    EXPECT_EQ(open_fds(), fds);
    expect_nothing_held();
    unlink(path.c_str());
}

// A good wave at the start of a file of 4 GiB and more: its size modulo 2^32
// is exactly that wave, which must not be mistaken for the whole file.
TEST(LoadMusic, FileOf4GiBOrMoreIsRefused)
{
    std::string path = write_file_beyond_4gib("huge", good_wave());
    // An empty path means the file system would not grow the file.
    if (path.empty())
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    int fds = open_fds();
    EXPECT_FALSE(load_music(path.c_str()));
    EXPECT_EQ(open_fds(), fds);
    expect_nothing_held();
    unlink(path.c_str());
}

}  // namespace
