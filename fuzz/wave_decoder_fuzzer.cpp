// Fuzzes the wave output library's format check and block decoder: the
// first byte picks how the format record is made (the input's own bytes,
// or a well-formed MS ADPCM, IMA ADPCM or GSM 6.10 record shaped by the
// next bytes), and the rest is data, decoded block by block as the device
// decodes it. A block whose header no encoder writes must come out silent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "waveout/decoder.h"
#include "waveout/format.h"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "wave_decoder_fuzzer: %s\n", what);
        abort();
    }
}

struct Record {
    WAVEFORMATEX wfx;
    BYTE extra[MAX_FORMAT_EXTRA];
};

void put16(BYTE* p, unsigned v)
{
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}

// A record the decoder should take: channels and block size from `shape`.
void make_record(Record* r, unsigned kind, const uint8_t* shape)
{
    static const short COEF[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    WORD channels = WORD(1 + (shape[0] & 1));
    // Runs of data after the header: MS ADPCM blocks need at least 14
    // samples, 6 runs, to decode.
    WORD blocks = WORD(6 + shape[1] % 64);
    r->wfx.nChannels = channels;
    r->wfx.nSamplesPerSec = 8000 + 1000u * (shape[0] >> 1);
    r->wfx.wBitsPerSample = 4;
    r->wfx.cbSize = 2;
    WORD samples;
    if (kind == 1) {
        r->wfx.wFormatTag = 2;
        r->wfx.nBlockAlign = WORD(7 * channels + blocks * channels);
        samples = WORD(2 + blocks * 2);
        r->wfx.cbSize = 32;
        put16(r->extra + 2, 7);
        for (int i = 0; i < 7; ++i) {
            put16(r->extra + 4 + 4 * i, unsigned(COEF[i][0]));
            put16(r->extra + 6 + 4 * i, unsigned(COEF[i][1]));
        }
    } else if (kind == 2) {
        r->wfx.wFormatTag = 0x11;
        r->wfx.nBlockAlign = WORD(4 * channels * (1 + blocks));
        samples = WORD(1 + 8 * blocks);
    } else {
        r->wfx.wFormatTag = 0x31;
        r->wfx.nChannels = 1;
        r->wfx.nSamplesPerSec = 8000;
        r->wfx.nBlockAlign = 65;
        r->wfx.wBitsPerSample = 0;
        samples = 320;
    }
    r->wfx.nAvgBytesPerSec = r->wfx.nSamplesPerSec * r->wfx.nBlockAlign / samples;
    put16(r->extra, samples);
}

bool damaged(const WaveFormat& f, const BYTE* block)
{
    for (WORD c = 0; c < f.channels; ++c) {
        if (f.encoding == 2 && block[c] >= 7)
            return true;
        if (f.encoding == 0x11 && block[4 * c + 2] > 88)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    Record r;
    memset(&r, 0, sizeof r);
    unsigned kind = data[0] % 4;
    size_t at = 1;
    if (kind == 0) {
        size_t n = size - 1 < sizeof r ? size - 1 : sizeof r;
        memcpy(&r, data + 1, n);
        if (r.wfx.cbSize > MAX_FORMAT_EXTRA)
            r.wfx.cbSize = MAX_FORMAT_EXTRA;
        at += n;
    } else {
        make_record(&r, kind, data + 1);
        at += 2;
    }
    WaveFormat f;
    MMRESULT result = parse_format(&r.wfx, &f);
    check(kind == 0 || result == MMSYSERR_NOERROR, "a well-formed record is taken");
    if (result != MMSYSERR_NOERROR || !is_compressed(&f))
        return 0;
    check(f.channels >= 1 && f.channels <= 2 && f.samplesPerBlock > 0 && f.blockAlign > 0, "a sane record");
    Decoder* d = decoder_open(&f);
    check(d != nullptr, "the decoder opens");
    std::vector<int16_t> out(size_t(f.samplesPerBlock) * f.channels);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t p = at; p + f.blockAlign <= size; p += f.blockAlign) {
            decoder_decode(d, data + p, out.data());
            if (damaged(f, data + p))
                for (int16_t s : out)
                    check(s == 0, "a damaged block is silent");
        }
        decoder_restart(d);
    }
    decoder_close(d);
    return 0;
}
