/*
 * Builds WAVEFORMATEX records with their extension bytes for MS ADPCM, IMA ADPCM, GSM 6.10 and
 * 64-bit float, each paired with the MMRESULT the library should give. `base` fills the common
 * fields and the samples-per-block word. The per-format helpers derive samples per block from the
 * block align. `with` copies a valid record and makes one change to it, which yields the cases
 * that must be refused.
 */
#include "codec_cases.h"

#include <cstdint>

namespace {

// Stores the low 16 bits little-endian, so a negative coefficient goes in as two's complement; for
// example -256 becomes 0x00, 0xFF.
void put16(BYTE* p, int v)
{
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}

CodecRecord base(WORD tag, WORD channels, DWORD rate, WORD align, WORD bits, WORD samplesPerBlock)
{
    CodecRecord r = {};
    r.wfx.wFormatTag = tag;
    r.wfx.nChannels = channels;
    r.wfx.nSamplesPerSec = rate;
    r.wfx.nBlockAlign = align;
    r.wfx.wBitsPerSample = bits;
    // Bytes per second is rate × align / samples per block, computed in 64 bits so that 44100 ×
    // 65535 cannot overflow. A zero samples-per-block is treated as 1. For example, ms_adpcm(1,
    // 256) gives 44100 × 256 / 500 = 22579.
    r.wfx.nAvgBytesPerSec = DWORD(uint64_t(rate) * align / (samplesPerBlock ? samplesPerBlock : 1));
    r.wfx.cbSize = 2;
    put16(r.extra, samplesPerBlock);
    return r;
}

CodecRecord ms_adpcm(WORD channels, WORD align)
{
    static const short COEF[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};
    // A block has a 7-byte header per channel and two samples per data byte, plus two samples in
    // the header. Mono with a 256-byte block gives 2 + 249 × 2 = 500 samples. The cbSize of 32
    // covers that word, the coefficient count and seven 4-byte pairs.
    CodecRecord r = base(2, channels, 44100, align, 4, WORD(2 + (align - 7 * channels) * 2 / channels));
    r.wfx.cbSize = 32;
    put16(r.extra + 2, 7);
    for (int i = 0; i < 7; ++i) {
        put16(r.extra + 4 + 4 * i, COEF[i][0]);
        put16(r.extra + 6 + 4 * i, COEF[i][1]);
    }
    return r;
}

CodecRecord ima_adpcm(WORD channels, WORD align)
{
    // A block has a 4-byte header per channel holding one sample, then two samples a byte. Mono
    // 512 gives 1 + 508 × 2 = 1017; stereo 8 leaves only the headers, so it gives 1.
    return base(0x11, channels, 44100, align, 4, WORD(1 + (align - 4 * channels) * 2 / channels));
}

CodecRecord gsm610()
{
    // A 65-byte block of 320 samples at 8000 Hz gives 1625 bytes a second.
    CodecRecord r = base(0x31, 1, 8000, 65, 0, 320);
    return r;
}

CodecRecord float64(WORD channels)
{
    CodecRecord r = base(3, channels, 48000, WORD(8 * channels), 64, 1);
    // The samples-per-block word is still written to `extra`, but cbSize 0 leaves it outside the
    // record.
    r.wfx.cbSize = 0;
    return r;
}

// Takes the record by value, so the record passed in stays as it was.
template <typename F>
CodecRecord with(CodecRecord r, F change)
{
    change(r);
    return r;
}

}  // namespace

std::vector<CodecCase> codec_cases()
{
    // Traced values: an align of 10 gives 8 samples per block, while 9 gives 6 and is refused. For
    // IMA, 32772 gives 65537, which wraps to 1 in a WORD, whereas 32768 gives 65529. Stereo 2044
    // leaves 2036 data bytes, not a multiple of 8. An align of 13 is below two 7-byte headers.
    // Offset 8 is the first value of the second coefficient pair. A cbSize of 65 exceeds the 64
    // extension bytes, and float64 stereo needs an align of 16.
    return {
        {"ms_adpcm_mono", ms_adpcm(1, 256), MMSYSERR_NOERROR},
        {"ms_adpcm_stereo", ms_adpcm(2, 2048), MMSYSERR_NOERROR},
        {"ms_adpcm_shortest_block", ms_adpcm(1, 10), MMSYSERR_NOERROR},
        {"ms_adpcm_longest_block", ms_adpcm(2, 65535), MMSYSERR_NOERROR},
        {"ima_adpcm_longest_block", ima_adpcm(1, 32768), MMSYSERR_NOERROR},
        {"ima_adpcm_header_only", ima_adpcm(2, 8), MMSYSERR_NOERROR},
        {"ima_adpcm_mono", ima_adpcm(1, 512), MMSYSERR_NOERROR},
        {"ima_adpcm_stereo", ima_adpcm(2, 2048), MMSYSERR_NOERROR},
        {"gsm610", gsm610(), MMSYSERR_NOERROR},
        {"float64_mono", float64(1), MMSYSERR_NOERROR},
        {"float64_eight_channels", float64(8), MMSYSERR_NOERROR},
        {"ms_adpcm_no_coefficients", with(ms_adpcm(1, 256), [](CodecRecord& r) { r.wfx.cbSize = 2; }), WAVERR_BADFORMAT},
        {"ms_adpcm_six_coefficients", with(ms_adpcm(1, 256), [](CodecRecord& r) { put16(r.extra + 2, 6); }), WAVERR_BADFORMAT},
        {"ms_adpcm_own_coefficients", with(ms_adpcm(1, 256), [](CodecRecord& r) { put16(r.extra + 8, 500); }), WAVERR_BADFORMAT},
        {"ms_adpcm_block_without_header", with(ms_adpcm(2, 256), [](CodecRecord& r) { r.wfx.nBlockAlign = 13; }), WAVERR_BADFORMAT},
        {"ms_adpcm_block_too_short_to_decode", ms_adpcm(1, 9), WAVERR_BADFORMAT},
        {"ima_adpcm_more_samples_than_a_record_counts", ima_adpcm(1, 32772), WAVERR_BADFORMAT},
        {"ms_adpcm_samples_per_block_off", with(ms_adpcm(1, 256), [](CodecRecord& r) { put16(r.extra, 499); }), WAVERR_BADFORMAT},
        {"ms_adpcm_three_channels", with(ms_adpcm(2, 2048), [](CodecRecord& r) { r.wfx.nChannels = 3; }), WAVERR_BADFORMAT},
        {"ms_adpcm_8_bits", with(ms_adpcm(1, 256), [](CodecRecord& r) { r.wfx.wBitsPerSample = 8; }), WAVERR_BADFORMAT},
        {"ima_adpcm_block_without_header", with(ima_adpcm(1, 512), [](CodecRecord& r) { r.wfx.nBlockAlign = 3; }), WAVERR_BADFORMAT},
        {"ima_adpcm_block_splits_a_run", with(ima_adpcm(2, 2048), [](CodecRecord& r) { r.wfx.nBlockAlign = 2044; }), WAVERR_BADFORMAT},
        {"ima_adpcm_samples_per_block_off", with(ima_adpcm(1, 512), [](CodecRecord& r) { put16(r.extra, 1000); }), WAVERR_BADFORMAT},
        {"ima_adpcm_no_extension", with(ima_adpcm(1, 512), [](CodecRecord& r) { r.wfx.cbSize = 0; }), WAVERR_BADFORMAT},
        {"ima_adpcm_three_channels", ima_adpcm(3, 12 * 16), WAVERR_BADFORMAT},
        {"ima_adpcm_3_bits", with(ima_adpcm(1, 512), [](CodecRecord& r) { r.wfx.wBitsPerSample = 3; }), WAVERR_BADFORMAT},
        {"gsm610_stereo", with(gsm610(), [](CodecRecord& r) { r.wfx.nChannels = 2; }), WAVERR_BADFORMAT},
        {"gsm610_block_off", with(gsm610(), [](CodecRecord& r) { r.wfx.nBlockAlign = 64; }), WAVERR_BADFORMAT},
        {"gsm610_rate_too_low", with(gsm610(), [](CodecRecord& r) { r.wfx.nSamplesPerSec = 4000; }), WAVERR_BADFORMAT},
        {"extension_too_long", with(gsm610(), [](CodecRecord& r) { r.wfx.cbSize = 65; }), WAVERR_BADFORMAT},
        {"float64_block_align_off", with(float64(2), [](CodecRecord& r) { r.wfx.nBlockAlign = 8; }), WAVERR_BADFORMAT},
    };
}
