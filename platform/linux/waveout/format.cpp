#include "format.h"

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

bool container_ok(WORD encoding, WORD bits)
{
    switch (encoding) {
    case WAVE_FORMAT_PCM:
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case WAVE_FORMAT_IEEE_FLOAT:
        return bits == 32;
    default:  // A-law and mu-law: one byte a sample
        return bits == 8;
    }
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
    *out = f;
    return MMSYSERR_NOERROR;
}
