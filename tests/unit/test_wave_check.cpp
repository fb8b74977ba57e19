// The host's check of a file against the player's loader, over the same
// files: the check must refuse exactly what load_music refuses, say why,
// and describe what it accepts as the loader takes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "fault.h"
#include "playback/state.h"
#include "qzhost_internal.h"
#include "wave/load_music.h"
#include "wave_cases.h"

namespace {

// Checks `path` with the host library and loads it with the player's
// loader; both must agree. Returns the check's verdict, with its message.
bool check_and_load(const std::string& path, qzhost_wave* wave, std::string* err)
{
    // Starts empty, so a check that writes no message leaves an empty string.
    char text[512] = "";
    bool checked = qzhost_check_wave(path.c_str(), wave, text, sizeof text);
    // The loader runs on the same file after the check; its globals are then compared with the
    // check's record field by field.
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
    // A stop with no thread releases the image the load left, so each file starts from nothing.
    stop_music();
    *err = text;
    return checked;
}

class CheckAgreesWithLoader : public ::testing::TestWithParam<LoadCase> {};

TEST_P(CheckAgreesWithLoader, SameVerdictFormatAndLength)
{
    const LoadCase& c = GetParam();
    // The prefix keeps these files apart from the loader tests' files of the same case name in the
    // shared temporary directory.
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
    // The message text that follows "path: ".
    const char* reason;
};

TEST(WaveCheck, BadFilesAreRefusedWithTheirReason)
{
    const Bytes fmt = chunk("fmt ", fmt16(4));
    const Bytes data = chunk("data", pattern(400));
    // Long enough to pass the 44-byte size test, so it is refused for its header instead.
    const char* text = "This is a README, not music.\nIt is long enough to hold a RIFF header.\n";
    // size_43 is one byte short; size_44_empty_data passes the size test with no data bytes; in
    // last_data_empty the later empty data chunk replaces the full one, leaving nothing to play.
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
        // The message is the path, a colon and a space, then the reason.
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
    // Only the check runs under the read fault, so its message is tested apart from the loader.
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
    // Both the check and the loader must refuse the file.
    EXPECT_FALSE(check_and_load(path, &found, &err));
    EXPECT_EQ(err, path + ": 4 GiB or more, too large for the player");
    unlink(path.c_str());
}

// Writes a file with the given format body and dataBytes zero bytes of data; returns the
// description, or an empty string when the check refuses it.
std::string describe(const Bytes& fmtBody, size_t dataBytes)
{
    std::string path = write_file("describe", riff(cat({chunk("fmt ", fmtBody), chunk("data", zeros(dataBytes))})));
    qzhost_wave wave;
    std::string err;
    char text[256] = "";
    // text stays empty when the check refuses, so such a case fails its comparison with the
    // expected text.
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
    // The byte rate is rate times block size: 44100 Hz with 4-byte blocks gives 176400.
    put32(b, rate * align);
    put16(b, align);
    put16(b, bits);
    return b;
}

// A coded record: the plain one, then its extension of samples per block.
Bytes coded(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t align, uint32_t bits, uint32_t perBlock)
{
    Bytes b = format(tag, channels, rate, align, bits);
    // cbSize 2, covering the single 16-bit samples-per-block field that follows.
    put16(b, 2);
    put16(b, perBlock);
    return b;
}

struct Description {
    const char* name;
    Bytes fmt;
    size_t dataBytes;
    const char* text;
};

TEST(WaveCheck, DescribesWhatThePlayerPlays)
{
    // 89088 bytes per second: what a coded record may claim, never used
    // where the blocks tell the length.
    Bytes msAdpcm = coded(2, 2, 44100, 2048, 4, 2036);
    // Overwrites the four byte-rate bytes, which come after tag, channels and rate, in place of
    // rate times block size.
    msAdpcm[8] = 0x00, msAdpcm[9] = 0x5C, msAdpcm[10] = 0x01, msAdpcm[11] = 0x00;
    Bytes noSamplesPerBlock = format(2, 2, 44100, 2048, 4);
    noSamplesPerBlock[8] = 0x00, noSamplesPerBlock[9] = 0x5C, noSamplesPerBlock[10] = 0x01, noSamplesPerBlock[11] = 0x00;
    // Lengths traced: 4001 bytes at 8000 bytes a second is 0.500 s; IMA 100 blocks x 1017 = 101700
    // samples over 22050 Hz is 4.61 s; MS ADPCM 10 x 2036 = 20360 samples over 44100 Hz is 0.46 s;
    // GSM 50 x 320 = 16000 over 8000 Hz is 2.00 s; the float32 extra 32 bytes add under 0.001 s.
    const Description cases[] = {
        {"pcm16_stereo", format(WAVE_FORMAT_PCM, 2, 44100, 4, 16), 44100 * 4 * 10, "44100 Hz, 16-bit, stereo, 10.00 s loop"},
        {"pcm8_mono", format(WAVE_FORMAT_PCM, 1, 8000, 1, 8), 4001, "8000 Hz, 8-bit, mono, 0.50 s loop"},
        {"pcm16_six", format(WAVE_FORMAT_PCM, 6, 48000, 12, 16), 48000 * 12, "48000 Hz, 16-bit, 6 channels, 1.00 s loop"},
        {"float32", format(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 8, 32), 48000 * 8 + 4 * 8,
         "48000 Hz, 32-bit float, stereo, 1.00 s loop"},
        {"float64", format(WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 16, 64), 48000 * 16 * 3, "48000 Hz, 64-bit float, stereo, 3.00 s loop"},
        {"alaw", format(WAVE_FORMAT_ALAW, 1, 8000, 1, 8), 8000, "A-law, 8000 Hz, mono, 1.00 s loop"},
        {"mulaw", format(WAVE_FORMAT_MULAW, 2, 8000, 2, 8), 4000, "mu-law, 8000 Hz, stereo, 0.25 s loop"},
        // Blocks times samples per block: 100 x 1017 at 22050 Hz.
        {"ima_adpcm", coded(0x11, 1, 22050, 512, 4, 1017), 512 * 100, "IMA ADPCM, 22050 Hz, mono, 4.61 s loop"},
        {"ms_adpcm", msAdpcm, 2048 * 10, "MS ADPCM, 44100 Hz, stereo, 0.46 s loop"},
        {"gsm610", coded(0x31, 1, 8000, 65, 0, 320), 65 * 50, "GSM 6.10, 8000 Hz, mono, 2.00 s loop"},
        // No samples per block: the record's byte rate.
        {"ms_adpcm_no_extension", noSamplesPerBlock, 89088 * 2, "MS ADPCM, 44100 Hz, stereo, 2.00 s loop"},
        {"unknown_tag", format(0x55, 2, 44100, 1, 0), 88200, "format tag 0x0055, 44100 Hz, stereo, 2.00 s loop"},
        {"pcm_no_bits", format(WAVE_FORMAT_PCM, 2, 44100, 4, 0), 44100 * 4, "PCM of no sample size, 44100 Hz, stereo, 1.00 s loop"},
        // Nothing to time it by: its length in bytes.
        {"empty_record", Bytes(), 27, "format tag 0x0000, 0 Hz, no channels, 27 bytes loop"},
    };
    // describe runs the full check and load for every case, so each description is for a file the
    // loader also accepts.
    for (const Description& c : cases)
        EXPECT_EQ(describe(c.fmt, c.dataBytes), c.text) << c.name;
}

// A data chunk cut short by the end of the file plays what the file holds,
// with a warning that gives both lengths.
TEST(WaveCheck, WarnsAboutADataChunkLongerThanTheFile)
{
    // The data header declares one second of 16-bit stereo at 44100 Hz, 176400 bytes, but only
    // 1000 follow.
    std::string path = write_file(
        "cut", riff(cat({chunk("fmt ", format(WAVE_FORMAT_PCM, 2, 44100, 4, 16)), chunk_as("data", 176400, zeros(1000))})));
    qzhost_wave wave;
    std::string err;
    ASSERT_TRUE(check_and_load(path, &wave, &err)) << err;
    EXPECT_EQ(std::string(wave.warning), "data chunk declares 176400 bytes, the file holds 1000");
    EXPECT_EQ(wave.dataBytes, 1000u);
    unlink(path.c_str());

    // The same wave record is reused, so the check must clear the warning left by the cut file.
    path = write_file("whole", riff(cat({chunk("fmt ", format(WAVE_FORMAT_PCM, 2, 44100, 4, 16)), chunk("data", zeros(1000))})));
    ASSERT_TRUE(check_and_load(path, &wave, &err)) << err;
    EXPECT_EQ(std::string(wave.warning), "");
    unlink(path.c_str());
}

}  // namespace
