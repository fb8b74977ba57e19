// A format query tries the sink itself, as an open would, and leaves the
// reason of a failure for qzmusic_waveout_last_error: what a host checks
// before it tells the player to play.
#include "fixture.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <string>

namespace {

struct QueryCase {
    const char* name;
    std::string waveOut;  // QZMUSIC_WAVE_OUT; "@" stands for the test's directory
    WORD bits;
    MMRESULT expected;
    std::string reason;  // the whole reason, or its start when `prefixOnly`
    bool prefixOnly;
};

class Query : public WaveOutTest {};

std::string expand(const std::string& value, const std::string& dir)
{
    size_t at = value.find('@');
    return at == std::string::npos ? value : value.substr(0, at) + dir + value.substr(at + 1);
}

}  // namespace

TEST_F(Query, TriesTheSinkAndTellsWhyNot)
{
    void* lib = dlopen(WINMM_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto lastError = reinterpret_cast<const char* (*)(void)>(dlsym(lib, "qzmusic_waveout_last_error"));
    ASSERT_NE(lastError, nullptr);
    const QueryCase cases[] = {
        {"no_such_pcm", "alsa:nosuchpcm", 16, MMSYSERR_NODRIVER, "ALSA PCM \"nosuchpcm\" does not open: ", true},
        {"typo", "captur:@", 16, MMSYSERR_BADDEVICEID,
         "QZMUSIC_WAVE_OUT=captur:@ names no output (it takes alsa, alsa:PCM, capture:DIR or capture-fast:DIR)",
         false},
        {"capture_without_dir", "capture:", 16, MMSYSERR_BADDEVICEID,
         "QZMUSIC_WAVE_OUT=capture: names no output (it takes alsa, alsa:PCM, capture:DIR or capture-fast:DIR)",
         false},
        {"capture_under_a_file", "capture:@/file/x", 16, MMSYSERR_NODRIVER,
         "cannot create a capture file in @/file/x: Not a directory", false},
        {"format_refused", "capture-fast:@/new", 12, WAVERR_BADFORMAT,
         "format tag 0x0001, 2 channels, 12-bit, 44100 Hz is not one this output plays", false},
        {"capture_dir_made", "capture-fast:@/made", 16, MMSYSERR_NOERROR, "", false},
    };
    // A regular file, under which no directory can be made.
    FILE* file = fopen((dir + "/file").c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        use_backend(expand(c.waveOut, dir));
        FormatRecord f = pcm_format(WAVE_FORMAT_PCM, 2, 44100, c.bits);
        EXPECT_EQ(api.open(nullptr, WAVE_MAPPER, &f.wfx, 0, 0, WAVE_FORMAT_QUERY), c.expected);
        std::string reason = lastError();
        std::string expected = expand(c.reason, dir);
        if (c.prefixOnly)
            EXPECT_EQ(reason.compare(0, expected.size(), expected), 0) << reason;
        else
            EXPECT_EQ(reason, expected);
    }
    // The query made the directory, as an open would, but took no file in it.
    struct stat made;
    ASSERT_EQ(stat((dir + "/made").c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    EXPECT_EQ(rmdir((dir + "/made").c_str()), 0);
    dlclose(lib);
}
