// load_music against small WAVE files built here byte by byte.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fault.h"
#include "playback/state.h"
#include "wave/load_music.h"

namespace {

typedef std::vector<BYTE> Bytes;

void put16(Bytes& b, uint32_t v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void put_id(Bytes& b, const char* id)
{
    b.insert(b.end(), id, id + 4);
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes head(const Bytes& b, size_t n)
{
    return Bytes(b.begin(), b.begin() + n);
}

// Chunk header with a declared length, then the bytes actually present.
Bytes chunk_as(const char* id, uint32_t declared, const Bytes& body)
{
    Bytes out;
    put_id(out, id);
    put32(out, declared);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A well-formed chunk, with its pad byte when the body is odd.
Bytes chunk(const char* id, const Bytes& body)
{
    Bytes out = chunk_as(id, body.size(), body);
    if (body.size() & 1)
        out.push_back(0);
    return out;
}

Bytes riff_as(const char* riff, uint32_t declared, const char* form, const Bytes& chunks)
{
    Bytes out;
    put_id(out, riff);
    put32(out, declared);
    put_id(out, form);
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

Bytes riff(const Bytes& chunks)
{
    return riff_as("RIFF", 4 + chunks.size(), "WAVE", chunks);
}

// The 18-byte record as a file stores it.
Bytes record(uint32_t tag, uint32_t align, uint32_t bits, uint32_t cbSize)
{
    Bytes b;
    put16(b, tag);
    put16(b, 2);
    put32(b, 44100);
    put32(b, 44100 * align);
    put16(b, align);
    put16(b, bits);
    put16(b, cbSize);
    return b;
}

// The common 16-byte PCM body.
Bytes fmt16(uint32_t align)
{
    return head(record(WAVE_FORMAT_PCM, align, 16, 0), 16);
}

// Bytes that tell their position apart, so an offset error shows.
Bytes pattern(size_t n, BYTE seed = 1)
{
    Bytes b(n);
    for (size_t k = 0; k < n; k++)
        b[k] = static_cast<BYTE>(seed + k * 7 + (k >> 8));
    return b;
}

Bytes zeros(size_t n)
{
    return Bytes(n, 0);
}

struct LoadCase {
    std::string name;
    Bytes file;
    bool ok;
    size_t pcmAt;  // offset of g_pcm in the image
    DWORD pcmLen;
    Bytes wfx;     // expected leading bytes of g_wfx; the rest must be zero
};

void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

LoadCase accept(std::string name, Bytes file, size_t pcmAt, DWORD pcmLen, Bytes wfx)
{
    return LoadCase{std::move(name), std::move(file), true, pcmAt, pcmLen, std::move(wfx)};
}

LoadCase reject(std::string name, Bytes file)
{
    return LoadCase{std::move(name), std::move(file), false, 0, 0, Bytes()};
}

std::vector<LoadCase> load_cases()
{
    const Bytes fmt = chunk("fmt ", fmt16(4));
    const Bytes fmtRecord = cat({fmt16(4), zeros(2)});
    const Bytes data400 = chunk("data", pattern(400));
    // An extensible record: 18 bytes, cbSize 22, then 22 extension bytes.
    const Bytes ext40 = cat({record(WAVE_FORMAT_EXTENSIBLE, 4, 16, 22), pattern(22, 0x40)});
    const Bytes small44 = riff(cat({fmt, chunk_as("data", 400, Bytes())}));

    std::vector<LoadCase> cases = {
        accept("plain", riff(cat({fmt, data400})), 44, 400, fmtRecord),
        accept("data_before_fmt", riff(cat({data400, fmt})), 20, 400, fmtRecord),
        reject("size_43", head(small44, 43)),
        reject("size_44_empty_data", small44),
        accept("size_48", riff(cat({fmt, chunk("data", pattern(4))})), 44, 4, fmtRecord),
        accept("trim_401_to_400", riff(cat({fmt, chunk("data", pattern(401))})), 44, 400, fmtRecord),
        reject("trim_to_nothing", riff(cat({fmt, chunk("data", pattern(3))}))),
        accept("align_0_no_trim", riff(cat({chunk("fmt ", fmt16(0)), chunk("data", pattern(7))})), 44, 7,
               cat({fmt16(0), zeros(2)})),
        accept("fmt_12_no_trim", riff(cat({chunk("fmt ", head(fmt16(4), 12)), chunk("data", pattern(7))})), 40,
               7, head(fmt16(4), 12)),
        accept("fmt_40_keeps_22_extension_bytes", riff(cat({chunk("fmt ", ext40), data400})), 68, 400, ext40),
        accept("cbsize_beyond_body_cut_to_body",
               riff(cat({chunk("fmt ", cat({record(WAVE_FORMAT_EXTENSIBLE, 4, 16, 1000), pattern(10, 0x30)})),
                         data400})),
               56, 400, cat({record(WAVE_FORMAT_EXTENSIBLE, 4, 16, 10), pattern(10, 0x30)})),
        accept("cbsize_capped_at_64",
               riff(cat({chunk("fmt ", cat({record(WAVE_FORMAT_EXTENSIBLE, 4, 16, 100), pattern(100, 0x30)})),
                         data400})),
               146, 400, cat({record(WAVE_FORMAT_EXTENSIBLE, 4, 16, WFX_EXTRA_MAX), pattern(WFX_EXTRA_MAX, 0x30)})),
        accept("cbsize_0_ignores_extension_bytes",
               riff(cat({chunk("fmt ", cat({record(WAVE_FORMAT_PCM, 4, 16, 0), pattern(6)})), data400})), 52, 400,
               record(WAVE_FORMAT_PCM, 4, 16, 0)),
        accept("fmt_18_cbsize_without_bytes",
               riff(cat({chunk("fmt ", record(WAVE_FORMAT_EXTENSIBLE, 4, 16, 5)), data400})), 46, 400,
               record(WAVE_FORMAT_EXTENSIBLE, 4, 16, 0)),
        accept("fmt_17_half_cbsize_dropped",
               riff(cat({chunk("fmt ", head(record(WAVE_FORMAT_EXTENSIBLE, 4, 16, 0x0305), 17)), data400})), 46,
               400, record(WAVE_FORMAT_EXTENSIBLE, 4, 16, 0)),
        accept("empty_fmt_body", riff(cat({chunk("fmt ", Bytes()), chunk("data", pattern(27))})), 28, 27, Bytes()),
        accept("second_fmt_wins_from_zeros",
               riff(cat({chunk("fmt ", ext40), chunk("fmt ", head(fmt16(2), 14)), chunk("data", pattern(7))})), 90,
               6, head(fmt16(2), 14)),
        accept("second_data_wins", riff(cat({fmt, data400, chunk("data", pattern(8, 9))})), 452, 8, fmtRecord),
        accept("odd_other_chunk_pad_byte", riff(cat({fmt, chunk("LIST", pattern(5)), data400})), 58, 400,
               fmtRecord),
        accept("data_declares_100000_with_101_left", riff(cat({fmt, chunk_as("data", 100000, pattern(101))})), 44,
               100, fmtRecord),
        accept("data_declares_ffffffff", riff(cat({fmt, chunk_as("data", 0xFFFFFFFFu, pattern(9))})), 44, 8,
               fmtRecord),
        accept("fmt_declares_ffffffff_cut_at_end", riff(cat({data400, chunk_as("fmt ", 0xFFFFFFFFu, fmt16(4))})),
               20, 400, fmtRecord),
        accept("odd_chunk_cut_at_end_without_pad",
               riff(cat({fmt, data400, chunk_as("junk", 0xFFFFFFFFu, pattern(3))})), 44, 400, fmtRecord),
        reject("empty_data_header_at_end", riff(cat({fmt, data400, chunk_as("data", 400, Bytes())}))),
        accept("riff_length_0", riff_as("RIFF", 0, "WAVE", cat({fmt, data400})), 44, 400, fmtRecord),
        accept("riff_length_ffffffff", riff_as("RIFF", 0xFFFFFFFFu, "WAVE", cat({fmt, data400})), 44, 400,
               fmtRecord),
        accept("appended_tag_after_riff_body",
               cat({riff(cat({fmt, data400})), chunk("id3 ", pattern(11))}), 44, 400, fmtRecord),
        accept("appended_data_after_riff_body_wins",
               cat({riff(cat({fmt, data400})), chunk("data", pattern(12, 5))}), 452, 12, fmtRecord),
        reject("rifx_big_endian", riff_as("RIFX", 0, "WAVE", cat({fmt, data400}))),
        reject("riff_lower_case", riff_as("riff", 0, "WAVE", cat({fmt, data400}))),
        reject("not_wave", riff_as("RIFF", 0, "AVI ", cat({fmt, data400}))),
        reject("wave_lower_case", riff_as("RIFF", 0, "wave", cat({fmt, data400}))),
        reject("fmt_upper_case", riff(cat({chunk("FMT ", fmt16(4)), data400}))),
        reject("data_upper_case", riff(cat({fmt, chunk("DATA", pattern(400))}))),
        reject("fmt_without_blank", riff(cat({chunk("fmt\0", fmt16(4)), data400}))),
        reject("no_fmt", riff(cat({data400, chunk("LIST", pattern(16))}))),
        reject("no_data", riff(cat({fmt, chunk("LIST", pattern(400))}))),
    };

    // Bytes too few for a header are ignored, even when they begin like one.
    const Bytes tail = cat({Bytes{'d', 'a', 't', 'a'}, Bytes(3, 0xFF)});
    for (size_t n = 1; n <= 7; n++)
        cases.push_back(accept("trailing_" + std::to_string(n), cat({riff(cat({fmt, data400})), head(tail, n)}),
                               44, 400, fmtRecord));
    return cases;
}

int open_fds()
{
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr)
        n++;
    closedir(d);
    return n;
}

std::string temp_dir()
{
    static std::string dir;
    if (dir.empty()) {
        std::string tmpl = ::testing::TempDir() + "qz_load_XXXXXX";
        char* made = mkdtemp(&tmpl[0]);
        EXPECT_NE(made, nullptr);
        dir = tmpl;
    }
    return dir;
}

std::string write_file(const std::string& name, const Bytes& bytes)
{
    std::string path = temp_dir() + "/" + name + ".wav";
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    return path;
}

// A held image from an earlier load, which every load must drop first.
void hold_stale_image()
{
    g_file = static_cast<BYTE*>(malloc(16));
    g_pcm = g_file + 4;
    g_pcmLen = 8;
}

void expect_nothing_held()
{
    EXPECT_EQ(g_file, nullptr);
    EXPECT_EQ(g_pcm, nullptr);
    EXPECT_EQ(g_pcmLen, 0u);
}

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
    memset(&g_wfx, 0xA5, sizeof g_wfx);
    int fds = open_fds();

    bool ok = load_music(path.c_str());

    EXPECT_EQ(open_fds(), fds);
    unlink(path.c_str());
    ASSERT_EQ(ok, c.ok);
    if (!ok) {
        expect_nothing_held();
        return;
    }
    ASSERT_NE(g_file, nullptr);
    EXPECT_EQ(0, memcmp(g_file, c.file.data(), c.file.size()));
    EXPECT_EQ(static_cast<size_t>(g_pcm - g_file), c.pcmAt);
    EXPECT_EQ(g_pcmLen, c.pcmLen);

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
    const Bytes wave = good_wave();
    std::string path = write_file("huge", wave);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    int grown = ftruncate(fd, (off_t(1) << 32) + wave.size());
    close(fd);
    if (grown != 0) {
        unlink(path.c_str());
        GTEST_SKIP() << "no sparse file of 4 GiB here";
    }
    int fds = open_fds();
    EXPECT_FALSE(load_music(path.c_str()));
    EXPECT_EQ(open_fds(), fds);
    expect_nothing_held();
    unlink(path.c_str());
}

}  // namespace
