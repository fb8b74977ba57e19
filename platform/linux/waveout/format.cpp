#include "format.h"

#include <cstdint>
#include <cstring>

namespace {

const DWORD MIN_RATE = 8000;
const DWORD MAX_RATE = 192000;
const WORD MAX_CHANNELS = 8;

// Offsets of the extensible fields, counted from the start of the record:
// they follow the 18 bytes of WAVEFORMATEX.
const size_t EXT_VALID_BITS = 18;
const size_t EXT_CHANNEL_MASK = 20;
const size_t EXT_SUB_FORMAT = 24;
const WORD EXT_SIZE = 22;

// The compressed formats' extension: samples per block first, then for MS
// ADPCM the number of predictor coefficient pairs and the pairs.
const size_t GSM_BLOCK = 65;
const WORD GSM_SAMPLES = 320;
const WORD ADPCM_MAX_CHANNELS = 2;
const WORD MS_ADPCM_COEFS = 7;
// The seven predictors every MS ADPCM stream uses; the decoder knows no
// others, so a record that lists others is refused.
const short MS_ADPCM_COEF[MS_ADPCM_COEFS][2] = {{256, 0},  {512, -256}, {0, 0},    {192, 64},
                                                 {240, 0}, {460, -208}, {392, -232}};

WORD get16(const BYTE* p)
{
    return WORD(p[0] | p[1] << 8);
}

bool container_ok(WORD encoding, WORD bits)
{
    switch (encoding) {
    case WAVE_FORMAT_PCM:
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case WAVE_FORMAT_IEEE_FLOAT:
        return bits == 32 || bits == 64;
    default:  // A-law and mu-law: one byte a sample
        return bits == 8;
    }
}

// Samples per block that a block of `align` bytes holds, or 0 when it can't
// hold its header: 7 bytes a channel for MS ADPCM with two samples in
// them, 4 for IMA ADPCM with one, whose data then come in runs of 4 bytes
// a channel. A long block may hold more than the record's 16 bits count.
unsigned adpcm_samples(WORD encoding, unsigned channels, unsigned align)
{
    if (encoding == WAVE_FORMAT_MS_ADPCM)
        return align < 7 * channels ? 0 : 2 + (align - 7 * channels) * 2 / channels;
    if (align < 4 * channels || (align - 4 * channels) % (4 * channels) != 0)
        return 0;
    return 1 + (align - 4 * channels) * 2 / channels;
}

// Checks a compressed format against what its decoder handles, and keeps
// its extension for the capture file.
bool compressed_ok(const WAVEFORMATEX* format, WaveFormat* f)
{
    if (format->cbSize < 2 || format->cbSize > MAX_FORMAT_EXTRA)
        return false;
    const BYTE* extra = reinterpret_cast<const BYTE*>(format) + sizeof(WAVEFORMATEX);
    memcpy(f->extra, extra, format->cbSize);
    f->extraSize = format->cbSize;
    f->samplesPerBlock = get16(extra);
    if (f->encoding == WAVE_FORMAT_GSM610)
        return f->channels == 1 && f->containerBits == 0 && f->blockAlign == GSM_BLOCK &&
               f->samplesPerBlock == GSM_SAMPLES;
    if (f->channels < 1 || f->channels > ADPCM_MAX_CHANNELS || f->containerBits != 4)
        return false;
    unsigned samples = adpcm_samples(f->encoding, f->channels, f->blockAlign);
    if (samples == 0 || samples != f->samplesPerBlock)
        return false;
    if (f->encoding != WAVE_FORMAT_MS_ADPCM)
        return true;
    // libsndfile decodes no MS ADPCM block of fewer samples than its
    // coefficient table has entries, a channel.
    if (samples < MS_ADPCM_COEFS * f->channels)
        return false;
    if (format->cbSize < 4 + 4 * MS_ADPCM_COEFS || get16(extra + 2) != MS_ADPCM_COEFS)
        return false;
    for (WORD i = 0; i < MS_ADPCM_COEFS; ++i)
        if (short(get16(extra + 4 + 4 * i)) != MS_ADPCM_COEF[i][0] ||
            short(get16(extra + 6 + 4 * i)) != MS_ADPCM_COEF[i][1])
            return false;
    return true;
}

}  // namespace

void sub_format_guid(WORD encoding, BYTE guid[16])
{
    static const BYTE tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    guid[0] = BYTE(encoding);
    guid[1] = BYTE(encoding >> 8);
    memcpy(guid + 2, tail, sizeof tail);
}

MMRESULT parse_format(const WAVEFORMATEX* format, WaveFormat* out)
{
    if (!format)
        return MMSYSERR_INVALPARAM;
    WaveFormat f;
    memset(&f, 0, sizeof f);
    f.channels = format->nChannels;
    f.rate = format->nSamplesPerSec;
    f.containerBits = format->wBitsPerSample;
    f.validBits = format->wBitsPerSample;
    f.blockAlign = format->nBlockAlign;
    f.avgBytesPerSec = format->nAvgBytesPerSec;
    f.samplesPerBlock = 1;

    switch (format->wFormatTag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
        f.encoding = format->wFormatTag;
        break;
    case WAVE_FORMAT_EXTENSIBLE: {
        // The extension is only there if the caller says so; never read
        // past what cbSize covers.
        if (format->cbSize < EXT_SIZE)
            return WAVERR_BADFORMAT;
        const BYTE* raw = reinterpret_cast<const BYTE*>(format);
        WORD validBits;
        BYTE guid[16];
        memcpy(&validBits, raw + EXT_VALID_BITS, sizeof validBits);
        memcpy(&f.channelMask, raw + EXT_CHANNEL_MASK, sizeof f.channelMask);
        memcpy(guid, raw + EXT_SUB_FORMAT, sizeof guid);
        BYTE expected[16];
        sub_format_guid(WAVE_FORMAT_PCM, expected);
        f.encoding = WAVE_FORMAT_PCM;
        if (memcmp(guid, expected, sizeof guid) != 0) {
            sub_format_guid(WAVE_FORMAT_IEEE_FLOAT, expected);
            if (memcmp(guid, expected, sizeof guid) != 0)
                return WAVERR_BADFORMAT;
            f.encoding = WAVE_FORMAT_IEEE_FLOAT;
        }
        // Some writers leave the valid bits at 0 to mean "all of them".
        if (validBits > f.containerBits)
            return WAVERR_BADFORMAT;
        if (validBits != 0)
            f.validBits = validBits;
        f.extensible = true;
        break;
    }
    case WAVE_FORMAT_MS_ADPCM:
    case WAVE_FORMAT_IMA_ADPCM:
    case WAVE_FORMAT_GSM610:
        f.encoding = format->wFormatTag;
        if (!compressed_ok(format, &f) || f.rate < MIN_RATE || f.rate > MAX_RATE)
            return WAVERR_BADFORMAT;
        f.byteRate = DWORD((uint64_t(f.rate) * f.blockAlign + f.samplesPerBlock / 2) / f.samplesPerBlock);
        *out = f;
        return MMSYSERR_NOERROR;
    default:
        return WAVERR_BADFORMAT;
    }

    if (!container_ok(f.encoding, f.containerBits))
        return WAVERR_BADFORMAT;
    if (f.encoding != WAVE_FORMAT_PCM && f.validBits != f.containerBits)
        return WAVERR_BADFORMAT;
    if (f.channels < 1 || f.channels > MAX_CHANNELS)
        return WAVERR_BADFORMAT;
    if (f.rate < MIN_RATE || f.rate > MAX_RATE)
        return WAVERR_BADFORMAT;
    if (f.blockAlign != f.channels * f.containerBits / 8)
        return WAVERR_BADFORMAT;
    if (f.avgBytesPerSec != f.rate * f.blockAlign)
        return WAVERR_BADFORMAT;
    f.byteRate = f.avgBytesPerSec;
    *out = f;
    return MMSYSERR_NOERROR;
}
