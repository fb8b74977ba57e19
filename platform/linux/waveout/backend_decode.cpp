// The ALSA backend behind a stage that hands it linear PCM: the compressed
// formats are decoded to 16-bit samples, and 64-bit float goes as it is to
// a PCM that takes it, else as 32-bit float, else as 16-bit samples. Input
// is consumed in whole blocks; a block split across the caller's buffers
// waits for its rest. The capture backends see the caller's bytes unchanged.
#include "backend.h"
#include "decoder.h"

#include <poll.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Decoded samples are handed to ALSA in runs of about this many bytes, so
// that a buffer of small blocks costs a few writes rather than one a block.
const size_t OUT_RUN = 16384;

enum class Stage { Pass, Decode, DoubleToFloat, DoubleToShort };

struct Decoding {
    void* alsa;
    Stage stage;
    Decoder* decoder;
    size_t inBlock;   // bytes of a block as the caller hands them
    size_t outBlock;  // bytes of the same block once converted
    BYTE* carry;      // a block split across buffers, so far
    size_t carryLen;
    BYTE* out;  // converted samples not yet taken by ALSA
    size_t outCap, outLen, outPos;
};

WaveFormat linear(const WaveFormat* f, WORD encoding, WORD bits)
{
    WaveFormat p = *f;
    p.encoding = encoding;
    p.extensible = false;
    p.containerBits = p.validBits = bits;
    p.blockAlign = WORD(p.channels * bits / 8);
    p.avgBytesPerSec = p.byteRate = p.rate * p.blockAlign;
    p.samplesPerBlock = 1;
    p.extraSize = 0;
    p.channelMask = 0;
    return p;
}

// Opens ALSA on the first of the formats it takes, the one the stream is in
// first of all.
MMRESULT open_alsa(const char* arg, const WaveFormat* format, Decoding* d)
{
    if (is_compressed(format)) {
        WaveFormat pcm = linear(format, WAVE_FORMAT_PCM, 16);
        d->stage = Stage::Decode;
        return g_alsaBackend.open(arg, &pcm, &d->alsa);
    }
    d->stage = Stage::Pass;
    MMRESULT r = g_alsaBackend.open(arg, format, &d->alsa);
    if (r != WAVERR_BADFORMAT || format->encoding != WAVE_FORMAT_IEEE_FLOAT || format->containerBits != 64)
        return r;
    WaveFormat single = linear(format, WAVE_FORMAT_IEEE_FLOAT, 32);
    d->stage = Stage::DoubleToFloat;
    r = g_alsaBackend.open(arg, &single, &d->alsa);
    if (r != WAVERR_BADFORMAT)
        return r;
    WaveFormat pcm = linear(format, WAVE_FORMAT_PCM, 16);
    d->stage = Stage::DoubleToShort;
    return g_alsaBackend.open(arg, &pcm, &d->alsa);
}

MMRESULT open_decoding(const char* arg, const WaveFormat* format, void** state)
{
    Decoding* d = static_cast<Decoding*>(calloc(1, sizeof(Decoding)));
    if (!d)
        return MMSYSERR_NOMEM;
    MMRESULT r = open_alsa(arg, format, d);
    if (r != MMSYSERR_NOERROR) {
        free(d);
        return r;
    }
    d->inBlock = format->blockAlign;
    size_t samples = size_t(format->samplesPerBlock) * format->channels;
    d->outBlock = samples * (d->stage == Stage::DoubleToFloat ? sizeof(float) : sizeof(int16_t));
    d->outCap = OUT_RUN / d->outBlock * d->outBlock;
    if (d->outCap == 0)
        d->outCap = d->outBlock;
    if (d->stage != Stage::Pass) {
        d->carry = static_cast<BYTE*>(malloc(d->inBlock));
        d->out = static_cast<BYTE*>(malloc(d->outCap));
        if (d->stage == Stage::Decode)
            d->decoder = decoder_open(format);
        if (!d->carry || !d->out || (d->stage == Stage::Decode && !d->decoder)) {
            g_alsaBackend.close(d->alsa, false);
            if (d->decoder)
                decoder_close(d->decoder);
            free(d->carry);
            free(d->out);
            free(d);
            return MMSYSERR_NOMEM;
        }
    }
    *state = d;
    return MMSYSERR_NOERROR;
}

// Doubles are scaled to 16 bits as the other conversions scale: full scale
// is 1.0, and what lies beyond it is clipped.
int16_t to_short(double v)
{
    double s = std::nearbyint(v * 32768.0);
    if (!(s > -32768.0))
        return v != v ? 0 : -32768;
    return s > 32767.0 ? 32767 : int16_t(s);
}

void convert(Decoding* d, const BYTE* block, BYTE* to)
{
    if (d->stage == Stage::Decode) {
        decoder_decode(d->decoder, block, reinterpret_cast<int16_t*>(to));
        return;
    }
    size_t n = d->inBlock / sizeof(double);
    for (size_t i = 0; i < n; ++i) {
        double v;
        memcpy(&v, block + i * sizeof v, sizeof v);
        if (d->stage == Stage::DoubleToFloat) {
            float f = float(v);
            memcpy(to + i * sizeof f, &f, sizeof f);
        } else {
            int16_t s = to_short(v);
            memcpy(to + i * sizeof s, &s, sizeof s);
        }
    }
}

// Converts the whole blocks at hand, up to a run's worth; a trailing part
// of a block goes into the carry. Returns the caller's bytes consumed.
size_t fill(Decoding* d, const BYTE* data, size_t bytes)
{
    size_t taken = 0;
    while (taken < bytes && d->outLen + d->outBlock <= d->outCap) {
        const BYTE* block = data + taken;
        if (d->carryLen > 0 || bytes - taken < d->inBlock) {
            size_t k = d->inBlock - d->carryLen;
            if (k > bytes - taken)
                k = bytes - taken;
            memcpy(d->carry + d->carryLen, data + taken, k);
            d->carryLen += k;
            taken += k;
            if (d->carryLen < d->inBlock)
                break;
            d->carryLen = 0;
            block = d->carry;
        } else {
            taken += d->inBlock;
        }
        convert(d, block, d->out + d->outLen);
        d->outLen += d->outBlock;
    }
    return taken;
}

bool woken(int wakeFd)
{
    pollfd fd = {wakeFd, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

// The caller's bytes count as taken once converted: what ALSA has not
// taken of them yet waits here, and goes first at the next call. A wake-up
// (a reset or a close) ends the call between runs: a sink without a clock
// would otherwise be handed the rest of the buffer at once.
size_t play(void* state, const char* data, size_t bytes, int wakeFd)
{
    Decoding* d = static_cast<Decoding*>(state);
    if (d->stage == Stage::Pass)
        return g_alsaBackend.play(d->alsa, data, bytes, wakeFd);
    const BYTE* p = reinterpret_cast<const BYTE*>(data);
    size_t taken = 0;
    for (;;) {
        if (d->outPos < d->outLen) {
            d->outPos += g_alsaBackend.play(d->alsa, reinterpret_cast<const char*>(d->out + d->outPos),
                                            d->outLen - d->outPos, wakeFd);
            if (d->outPos < d->outLen)
                return taken;
        }
        d->outPos = d->outLen = 0;
        if (taken == bytes || woken(wakeFd))
            return taken;
        taken += fill(d, p + taken, bytes - taken);
        if (d->outLen == 0)
            return taken;
    }
}

void reset(void* state)
{
    Decoding* d = static_cast<Decoding*>(state);
    d->carryLen = d->outLen = d->outPos = 0;
    if (d->decoder)
        decoder_restart(d->decoder);
    g_alsaBackend.reset(d->alsa);
}

void close_decoding(void* state, bool drain)
{
    Decoding* d = static_cast<Decoding*>(state);
    g_alsaBackend.close(d->alsa, drain);
    if (d->decoder)
        decoder_close(d->decoder);
    free(d->carry);
    free(d->out);
    free(d);
}

}  // namespace

const BackendOps g_decodingAlsaBackend = {open_decoding, play, reset, close_decoding, nullptr};
