// The host's check of a file against the player's loader, over the same
// files: the check must refuse exactly what load_music refuses, say why,
// and describe what it accepts as the loader takes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fault.h"
#include "playback/state.h"
#include "qzmusic/qzhost.h"
#include "wave/load_music.h"
#include "wave_cases.h"

namespace {

// Checks `path` with the host library and loads it with the player's
// loader; both must agree. Returns the check's verdict, with its message.
bool check_and_load(const std::string& path, qzhost_wave* wave, std::string* err)
{
    char text[512] = "";
    bool checked = qzhost_check_wave(path.c_str(), wave, text, sizeof text);
    bool loaded = load_music(path.c_str());
    EXPECT_EQ(checked, loaded) << path << ": " << text;
    if (checked && loaded) {
        EXPECT_EQ(wave->dataBytes, g_pcmLen);
        EXPECT_EQ(wave->formatTag, g_wfx.wfx.wFormatTag);
        EXPECT_EQ(wave->channels, g_wfx.wfx.nChannels);
        EXPECT_EQ(wave->samplesPerSec, g_wfx.wfx.nSamplesPerSec);
        EXPECT_EQ(wave->avgBytesPerSec, g_wfx.wfx.nAvgBytesPerSec);
        EXPECT_EQ(wave->blockAlign, g_wfx.wfx.nBlockAlign);
        EXPECT_EQ(wave->bitsPerSample, g_wfx.wfx.wBitsPerSample);
        EXPECT_EQ(wave->extensionSize, g_wfx.wfx.cbSize);
    }
    stop_music();
    *err = text;
    return checked;
}

class CheckAgreesWithLoader : public ::testing::TestWithParam<LoadCase> {};

TEST_P(CheckAgreesWithLoader, SameVerdictFormatAndLength)
{
    const LoadCase& c = GetParam();
    std::string path = write_file("agree_" + c.name, c.file);
    qzhost_wave wave;
    std::string err;
    EXPECT_EQ(check_and_load(path, &wave, &err), c.ok);
    unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, CheckAgreesWithLoader, ::testing::ValuesIn(load_cases()),
                         [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

struct BadFile {
    const char* name;
    Bytes file;
    const char* reason;
};

TEST(WaveCheck, BadFilesAreRefusedWithTheirReason)
{
    const Bytes fmt = chunk("fmt ", fmt16(4));
    const Bytes data = chunk("data", pattern(400));
    const char* text = "This is a README, not music.\nIt is long enough to hold a RIFF header.\n";
    const BadFile files[] = {
        {"empty", Bytes(), "too short for a WAVE file (fewer than 44 bytes)"},
        {"size_43", head(riff(cat({fmt, chunk_as("data", 400, Bytes())})), 43),
         "too short for a WAVE file (fewer than 44 bytes)"},
        {"text", Bytes(text, text + strlen(text)), "not a RIFF/WAVE file"},
        {"rifx", riff_as("RIFX", 0, "WAVE", cat({fmt, data})), "not a RIFF/WAVE file"},
        {"avi", riff_as("RIFF", 0, "AVI ", cat({fmt, data})), "not a RIFF/WAVE file"},
        {"no_fmt", riff(cat({data, chunk("LIST", pattern(16))})), "no format chunk"},
        {"fmt_upper_case", riff(cat({chunk("FMT ", fmt16(4)), data})), "no format chunk"},
        {"neither", riff(chunk("LIST", pattern(40))), "no format chunk"},
        {"no_data", riff(cat({fmt, chunk("LIST", pattern(400))})), "no data chunk"},
        {"size_44_empty_data", riff(cat({fmt, chunk_as("data", 400, Bytes())})),
         "no whole sample block in its data chunk"},
        {"less_than_a_block", riff(cat({fmt, chunk("data", pattern(3))})), "no whole sample block in its data chunk"},
        {"last_data_empty", riff(cat({fmt, data, chunk_as("data", 400, Bytes())})),
         "no whole sample block in its data chunk"},
    };
    for (const BadFile& f : files) {
        SCOPED_TRACE(f.name);
        std::string path = write_file(f.name, f.file);
        qzhost_wave wave;
        std::string err;
        EXPECT_FALSE(check_and_load(path, &wave, &err));
        EXPECT_EQ(err, path + ": " + f.reason);
        unlink(path.c_str());
    }
}

TEST(WaveCheck, FilesThatCannotBeReadAreRefused)
{
    std::string missing = temp_dir() + "/missing.wav";
    qzhost_wave wave;
    std::string err;
    EXPECT_FALSE(check_and_load(missing, &wave, &err));
    EXPECT_EQ(err, missing + ": no such file");

    std::string path = write_file("short_read", riff(cat({chunk("fmt ", fmt16(4)), chunk("data", pattern(400))})));
    char text[512];
    qz_fault_arm(QZ_FAULT_READ_FILE, 1);
    EXPECT_FALSE(qzhost_check_wave(path.c_str(), &wave, text, sizeof text));
    qz_fault_arm(QZ_FAULT_READ_FILE, 0);
    EXPECT_EQ(std::string(text), path + ": cannot read it");
    unlink(path.c_str());
}

// Its size modulo 2^32 is a good wave: the check must not be fooled either.
TEST(WaveCheck, FileOf4GiBOrMoreIsRefused)
{
    std::string path =
        write_file_beyond_4gib("huge", riff(cat({chunk("fmt ", fmt16(4)), chunk("data", pattern(400))})));
    if (path.empty())
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    qzhost_wave found;
    std::string err;
    EXPECT_FALSE(check_and_load(path, &found, &err));
    EXPECT_EQ(err, path + ": 4 GiB or more, too large for the player");
    unlink(path.c_str());
}

std::string describe(const Bytes& fmtBody, size_t dataBytes)
{
    std::string path = write_file("describe", riff(cat({chunk("fmt ", fmtBody), chunk("data", zeros(dataBytes))})));
    qzhost_wave wave;
    std::string err;
    char text[256] = "";
    if (check_and_load(path, &wave, &err))
        qzhost_describe_wave(&wave, text, sizeof text);
    unlink(path.c_str());
    return text;
}

// A record as a file stores it: tag, channels, rate, block size, bits.
Bytes format(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t align, uint32_t bits)
{
    Bytes b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * align);
    put16(b, align);
    put16(b, bits);
    return b;
}

TEST(WaveCheck, DescribesWhatThePlayerPlays)
{
    EXPECT_EQ(describe(format(WAVE_FORMAT_PCM, 2, 44100, 4, 16), 44100 * 4 * 10),
              "44100 Hz, 16-bit, 2 channels, 10.00 s loop");
    EXPECT_EQ(describe(format(WAVE_FORMAT_PCM, 1, 8000, 1, 8), 4001), "8000 Hz, 8-bit, 1 channel, 0.50 s loop");
    EXPECT_EQ(describe(format(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 8, 32), 48000 * 8 + 4 * 8),
              "48000 Hz, 32-bit float, 2 channels, 1.00 s loop");
    // Coded data lasts what its byte rate says.
    Bytes adpcm = format(2, 2, 44100, 2048, 4);
    adpcm[8] = 0x00, adpcm[9] = 0x5C, adpcm[10] = 0x01, adpcm[11] = 0x00;  // 89088 bytes per second
    EXPECT_EQ(describe(adpcm, 89088 * 2), "44100 Hz, 4-bit, 2 channels, 2.00 s loop");
    // Nothing to time it by: its length in bytes.
    EXPECT_EQ(describe(Bytes(), 27), "0 Hz, 0-bit, 0 channels, 27 bytes loop");
}

}  // namespace
