// WAVE files built byte by byte for the loader's and the host check's tests.
#include "wave_cases.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "wave/wave_format.h"

// Little-endian, low byte first, bits above 16 dropped: 0x1234 gives 0x34 then 0x12.
void put16(Bytes& b, uint32_t v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

void put32(Bytes& b, uint32_t v)
{
    // Low half first, so the whole value is little-endian.
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

static void put_id(Bytes& b, const char* id)
{
    // Exactly four bytes and no terminator; the "fmt\0" case relies on this to write a NUL as the
    // fourth byte.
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
    // n must not exceed b.size().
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
    // The declared length excludes the pad: a 5-byte body gives 8 + 5 + 1 = 14 bytes with 5
    // declared.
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
    // The declared size counts the form id plus the chunks; for "plain" that is 4 + 24 + 408 =
    // 436, which puts the data at 12 + 24 + 8 = 44.
    return riff_as("RIFF", 4 + chunks.size(), "WAVE", chunks);
}

// The 18-byte record as a file stores it.
Bytes record(uint32_t tag, uint32_t align, uint32_t bits, uint32_t cbSize)
{
    // Two channels at 44100 Hz, with the byte rate as 44100 times the block size.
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
    // The first 16 bytes, dropping the cbSize field.
    return head(record(WAVE_FORMAT_PCM, align, 16, 0), 16);
}

// Bytes that tell their position apart, so an offset error shows.
Bytes pattern(size_t n, BYTE seed)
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

// Makes gtest print a case by its name instead of its bytes.
void PrintTo(const LoadCase& c, std::ostream* os)
{
    *os << c.name;
}

// pcmAt is the data's offset in the file, pcmLen its length after trimming to whole blocks, wfx
// the expected record before the test zero-pads it.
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
    // The loader's record for a 16-byte body: those bytes then a zero cbSize.
    const Bytes fmtRecord = cat({fmt16(4), zeros(2)});
    const Bytes data400 = chunk("data", pattern(400));
    // An extensible record: 18 bytes, cbSize 22, then 22 extension bytes.
    const Bytes ext40 = cat({record(WAVE_FORMAT_EXTENSIBLE, 4, 16, 22), pattern(22, 0x40)});
    // Exactly 44 bytes: a data header declaring 400 with no bytes after it.
    const Bytes small44 = riff(cat({fmt, chunk_as("data", 400, Bytes())}));

    // Offsets traced: data_before_fmt has its data at 12 + 8 = 20; cbsize_capped_at_64 at 12 + 8 +
    // 118 + 8 = 146; fmt_17 at 12 + 8 + 17 + 1 pad + 8 = 46; second_fmt_wins trims 7 bytes to 6
    // with 2-byte blocks; trim_to_nothing has 3 bytes, under one 4-byte block.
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
    // One to seven trailing bytes never hold a full 8-byte chunk header, so each file loads
    // exactly like "plain".
    for (size_t n = 1; n <= 7; n++)
        cases.push_back(accept("trailing_" + std::to_string(n), cat({riff(cat({fmt, data400})), head(tail, n)}),
                               44, 400, fmtRecord));
    return cases;
}

std::string temp_dir()
{
    // Made once per process and shared by every test; mkdtemp replaces the X's in tmpl in place.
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
    // Under the shared directory with a .wav suffix; an existing file of that name is overwritten.
    std::string path = temp_dir() + "/" + name + ".wav";
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    return path;
}

std::string write_file_beyond_4gib(const std::string& name, const Bytes& bytes)
{
    std::string path = write_file(name, bytes);
    int fd = open(path.c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    // Grows the file with a hole to 2^32 plus its length, so its size modulo 2^32 is exactly the
    // wave written at its start.
    int grown = ftruncate(fd, (off_t(1) << 32) + bytes.size());
    close(fd);
    // Callers take the empty path as a reason to skip the test.
    if (grown != 0) {
        unlink(path.c_str());
        return std::string();
    }
    return path;
}
