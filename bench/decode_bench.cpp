// The wave output library's block decoder: CPU time to decode a minute of
// each compressed format, block by block as the device does, on one kept
// libsndfile stream (decoder.cpp), against opening a stream for every
// block, the other way of feeding libsndfile single blocks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sndfile.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "waveout/decoder.h"
#include "waveout/format.h"

namespace {

// A libsndfile subformat, the channel count and the sample rate of one encoded minute.
struct Codec {
    const char* name;
    int subformat;
    int channels;
    int rate;
};

const Codec CODECS[] = {
    {"ms_adpcm_stereo_44k", SF_FORMAT_MS_ADPCM, 2, 44100},
    {"ima_adpcm_stereo_44k", SF_FORMAT_IMA_ADPCM, 2, 44100},
    {"ima_adpcm_mono_22k", SF_FORMAT_IMA_ADPCM, 1, 22050},
    {"gsm610_mono_8k", SF_FORMAT_GSM610, 1, 8000},
};

struct Minute {
    std::vector<BYTE> fmt;
    std::vector<BYTE> data;
};

// Little-endian, as RIFF stores its sizes.
uint32_t get32(const BYTE* p)
{
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

// A minute of a chord in noise, encoded by libsndfile.
Minute encode(const Codec& c)
{
    // mkstemp fills in the X's and creates the file; it is closed at once and libsndfile opens it
    // again by path.
    char path[] = "/tmp/qzmusic-decode-bench-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    SF_INFO info = {};
    info.samplerate = c.rate;
    info.channels = c.channels;
    info.format = SF_FORMAT_WAV | c.subformat;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    // A minute of interleaved samples: 44100 * 60 * 2 = 5,292,000 for the stereo 44.1 kHz codecs.
    std::vector<double> s(size_t(c.rate) * 60 * c.channels);
    unsigned noise = 1;
    for (size_t i = 0; i < s.size(); ++i) {
        // The noise has a fixed seed, so every call encodes the same minute.
        noise = noise * 1103515245u + 12345u;
        // i / channels is the frame index, so all channels of a frame get the same time.
        double t = double(i / c.channels) / c.rate;
        // The peaks add to at most 0.4 + 0.2 + 0.1 = 0.7, since the noise term lies in [-1, 1)
        // before it is scaled by 0.1, so the signal stays below full scale.
        s[i] = 0.4 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1870 * t) +
               0.1 * (double(noise >> 16 & 0x7FFF) / 0x4000 - 1);
    }
    sf_writef_double(f, s.data(), sf_count_t(s.size() / c.channels));
    sf_close(f);
    std::ifstream in(path, std::ios::binary);
    std::vector<BYTE> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path);
    Minute m;
    // Chunks start at offset 12, past "RIFF", its size and "WAVE". A body is cut off at the end of
    // the file if its length runs past it.
    for (size_t p = 12; p + 8 <= file.size();) {
        uint32_t len = get32(&file[p + 4]);
        std::vector<BYTE> body(file.begin() + long(p + 8), file.begin() + long(std::min(file.size(), p + 8 + len)));
        if (memcmp(&file[p], "fmt ", 4) == 0)
            m.fmt = body;
        else if (memcmp(&file[p], "data", 4) == 0)
            m.data = body;
        // A chunk of odd length is followed by a pad byte.
        p += 8 + len + (len & 1);
    }
    return m;
}

void kept_stream(benchmark::State& state, const Codec& c)
{
    Minute m = encode(c);
    WaveFormat f;
    if (parse_format(reinterpret_cast<const WAVEFORMATEX*>(m.fmt.data()), &f) != MMSYSERR_NOERROR) {
        state.SkipWithError("format refused");
        return;
    }
    std::vector<int16_t> out(size_t(f.samplesPerBlock) * f.channels);
    for (auto _ : state) {
        // One decoder lasts the whole minute, so each iteration includes a single open and close.
        Decoder* d = decoder_open(&f);
        // Only whole blocks are decoded; a short block at the end is skipped.
        for (size_t p = 0; p + f.blockAlign <= m.data.size(); p += f.blockAlign)
            decoder_decode(d, &m.data[p], out.data());
        decoder_close(d);
        benchmark::DoNotOptimize(out.data());
    }
    // For example, 1000 whole blocks of 2000 samples at 44100 Hz give about 45.35 s.
    state.counters["audio_s"] = double(m.data.size() / f.blockAlign * f.samplesPerBlock) / f.rate;
}

// One whole file of a header and a single block, opened for every block.
struct OneBlock {
    std::vector<BYTE> file;
    sf_count_t at;
};

sf_count_t length(void* u)
{
    return sf_count_t(static_cast<OneBlock*>(u)->file.size());
}
sf_count_t seek(sf_count_t off, int whence, void* u)
{
    OneBlock* b = static_cast<OneBlock*>(u);
    // SEEK_END counts from the file's size. The position is not clamped here; read clamps it.
    b->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? b->at + off : sf_count_t(b->file.size()) + off;
    return b->at;
}
sf_count_t read(void* p, sf_count_t n, void* u)
{
    OneBlock* b = static_cast<OneBlock*>(u);
    sf_count_t left = sf_count_t(b->file.size()) - b->at;
    // A position past the end leaves a negative remainder, which reads 0 bytes.
    if (n > left)
        n = left < 0 ? 0 : left;
    memcpy(p, b->file.data() + b->at, size_t(n));
    b->at += n;
    return n;
}
// The stream is only read: writes are refused.
sf_count_t write(const void*, sf_count_t, void*)
{
    return 0;
}
sf_count_t tell(void* u)
{
    return static_cast<OneBlock*>(u)->at;
}

void put32(std::vector<BYTE>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(BYTE(v >> (8 * i)));
}

void open_per_block(benchmark::State& state, const Codec& c)
{
    Minute m = encode(c);
    // nBlockAlign, the 16-bit field at offset 12 of WAVEFORMATEX, is the size of one compressed
    // block.
    size_t align = size_t(m.fmt[12] | m.fmt[13] << 8);
    OneBlock b;
    b.file = {'R', 'I', 'F', 'F'};
    // The RIFF size counts "WAVE", the fmt header and body, the data header and exactly one block.
    put32(b.file, uint32_t(4 + 8 + m.fmt.size() + 8 + align));
    b.file.insert(b.file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b.file, uint32_t(m.fmt.size()));
    b.file.insert(b.file.end(), m.fmt.begin(), m.fmt.end());
    b.file.insert(b.file.end(), {'d', 'a', 't', 'a'});
    put32(b.file, uint32_t(align));
    // The single block sits at blockAt; each iteration overwrites it with the next block of the
    // minute.
    size_t blockAt = b.file.size();
    b.file.resize(blockAt + align);
    SF_VIRTUAL_IO io = {length, seek, read, write, tell};
    // 65536 samples, enough room for whatever one block decodes to.
    std::vector<int16_t> out(65536);
    for (auto _ : state) {
        for (size_t p = 0; p + align <= m.data.size(); p += align) {
            memcpy(&b.file[blockAt], &m.data[p], align);
            b.at = 0;
            SF_INFO info = {};
            // Every block costs a new virtual stream and a fresh parse of the header; a block that
            // fails to open is skipped.
            SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &b);
            if (f) {
                sf_readf_short(f, out.data(), sf_count_t(out.size()) / info.channels);
                sf_close(f);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// Registration runs during static initialisation, before BENCHMARK_MAIN's main; each lambda holds
// its own copy of the Codec.
const bool REGISTERED = [] {
    for (const Codec& c : CODECS) {
        benchmark::RegisterBenchmark((std::string("minute/kept_stream/") + c.name).c_str(),
                                     [c](benchmark::State& s) { kept_stream(s, c); })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("minute/open_per_block/") + c.name).c_str(),
                                     [c](benchmark::State& s) { open_per_block(s, c); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
