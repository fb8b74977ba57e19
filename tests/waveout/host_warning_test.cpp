// qzmusic-host's warning against the library's own verdict: a file whose
// format the library refuses is still played, so the host must warn about
// it; one that the library takes gets no warning, unless it is plain PCM
// of more than two channels or 16 bits, which Windows' drivers promise only
// through the extensible format.
#include "codec_cases.h"
#include "format_cases.h"
#include "player_binding.h"
#include "qzhost_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

void put32(std::vector<BYTE>& b, DWORD v)
{
    for (int i = 0; i < 4; i++)
        b.push_back(BYTE(v >> (8 * i)));
}

void put_chunk(std::vector<BYTE>& b, const char* id, const BYTE* body, DWORD len)
{
    b.insert(b.end(), id, id + 4);
    put32(b, len);
    b.insert(b.end(), body, body + len);
    if (len & 1)
        b.push_back(0);
}

// A file whose "fmt " chunk is the record with its extension, and some
// whole blocks of data.
std::string write_wave(const std::string& dir, const char* name, const WAVEFORMATEX* wfx)
{
    std::vector<BYTE> chunks;
    put_chunk(chunks, "fmt ", reinterpret_cast<const BYTE*>(wfx), sizeof(WAVEFORMATEX) + wfx->cbSize);
    std::vector<BYTE> data(64 * (wfx->nBlockAlign ? wfx->nBlockAlign : 1), 0);
    put_chunk(chunks, "data", data.data(), DWORD(data.size()));
    std::vector<BYTE> file = {'R', 'I', 'F', 'F'};
    put32(file, DWORD(chunks.size() + 4));
    file.insert(file.end(), {'W', 'A', 'V', 'E'});
    file.insert(file.end(), chunks.begin(), chunks.end());
    std::string path = dir + "/" + name + ".wav";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    return path;
}

bool windows_wants_extensible(const FormatRecord& f)
{
    return f.wfx.wFormatTag == WAVE_FORMAT_PCM && (f.wfx.nChannels > 2 || f.wfx.wBitsPerSample > 16);
}

TEST(HostWarning, WarnsExactlyAboutWhatTheDeviceMayRefuse)
{
    WaveOutApi api = bind_like_player();
    ASSERT_NE(api.open, nullptr);
    std::string dir = make_temp_dir();
    std::vector<NamedFormat> formats = accepted_formats();
    std::vector<NamedFormat> rejected = rejected_formats();
    formats.insert(formats.end(), rejected.begin(), rejected.end());
    for (const NamedFormat& f : formats) {
        SCOPED_TRACE(f.name);
        std::string path = write_wave(dir, f.name, &f.format.wfx);
        qzhost_wave wave;
        char err[512] = "";
        ASSERT_TRUE(qzhost_check_wave(path.c_str(), &wave, err, sizeof err)) << err;
        FormatRecord record = f.format;
        bool accepted = api.open(nullptr, WAVE_MAPPER, &record.wfx, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR;
        bool warned = wave.warning[0] != '\0';
        EXPECT_EQ(warned, !accepted || windows_wants_extensible(f.format)) << wave.warning;
    }
    remove_tree(dir);
}

// The compressed formats and 64-bit float, which the library decodes:
// a warning exactly for the records its decoder can't follow.
TEST(HostWarning, WarnsExactlyAboutTheCodedRecordsTheLibraryRefuses)
{
    std::string dir = make_temp_dir();
    for (const CodecCase& c : codec_cases()) {
        // The player keeps at most 64 extension bytes of a file's record,
        // so it never hands the library a longer one.
        if (c.record.wfx.cbSize > sizeof c.record.extra)
            continue;
        SCOPED_TRACE(c.name);
        std::string path = write_wave(dir, c.name, &c.record.wfx);
        qzhost_wave wave;
        char err[512] = "";
        ASSERT_TRUE(qzhost_check_wave(path.c_str(), &wave, err, sizeof err)) << err;
        EXPECT_EQ(wave.warning[0] != '\0', c.expected != MMSYSERR_NOERROR) << wave.warning;
    }
    remove_tree(dir);
}

}  // namespace
