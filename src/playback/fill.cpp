// Filling one output buffer from the looping PCM data, at the host's volume.
#include "playback/fill.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "control/attach.h"
#include "playback/state.h"

// The scaling rounds toward minus infinity by shifting negative products.
static_assert((-1 >> 1) == -1, "right shift of a negative int must be arithmetic");

#define VOLUME_MAX 65535

// WAVE_FORMAT_EXTENSIBLE: the extension holds wValidBitsPerSample (2 bytes),
// dwChannelMask (4) and then the sub-format's identifier (16).
#define EXT_SUB_FORMAT 6
#define EXT_SIZE 22

// The sub-format identifier of integer PCM.
static const BYTE PCM_SUB_FORMAT[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A buffer holds whole blocks of the format: a device that converts each
// buffer on its own (the wave mapper, for a codec or a sample size the card
// lacks) drops a block split between two buffers, and every buffer after it
// would start inside a block, which plays as noise. Since the data is whole
// blocks too, every buffer starts on a block. A block longer than a buffer
// can't be kept whole; such a buffer is filled up.
static DWORD fill_length()
{
    DWORD align = g_wfx.wfx.nBlockAlign;
    if (align <= 1 || align > BUF_SIZE)
        return BUF_SIZE;
    return BUF_SIZE - BUF_SIZE % align;
}

// The data plays as an endless loop: its last byte is followed by its first.
static void copy_looped(BYTE* dst, DWORD bytes)
{
    const BYTE* pcm = g_pcm;
    DWORD len = g_pcmLen;
    DWORD left = bytes;
    while (left != 0) {
        DWORD start = g_pos == len ? 0 : g_pos;
        DWORD run = len - start;
        if (run > left)
            run = left;
        memcpy(dst, pcm + start, run);
        dst += run;
        DWORD next = start + run;
        g_pos = next >= len ? 0 : next;
        left -= run;
    }
}

// The product s * v >> 16 of a sample and a volume 0..65535, in 16-bit
// lanes: with lo the volume's low 16 bits taken as signed and hi all ones
// when v >= 32768, s * v = s * lo + (s << 16 when hi), so the shifted product
// is (s * lo >> 16) + (s & hi), exactly. The compiler turns s * lo >> 16 into
// one multiply-high instruction per vector.
static inline int16_t mul_high(int16_t s, int16_t lo, int16_t hi)
{
    return static_cast<int16_t>(((s * lo) >> 16) + (s & hi));
}

// The buffers come from malloc, so they are aligned for 16-bit samples.
// The scaling runs over the whole buffer, also past the last whole block
// where the blocks fall short of it: a fixed count keeps the loops
// vectorised.
static void scale16(BYTE* buf, int32_t v)
{
    int16_t* s = reinterpret_cast<int16_t*>(buf);
    int16_t lo = static_cast<int16_t>(v);
    int16_t hi = static_cast<int16_t>(v >= 32768 ? -1 : 0);
    for (int k = 0; k < BUF_SIZE / 2; k++)
        s[k] = mul_high(s[k], lo, hi);
}

static void scale8(BYTE* buf, int32_t v)
{
    int16_t lo = static_cast<int16_t>(v);
    int16_t hi = static_cast<int16_t>(v >= 32768 ? -1 : 0);
    for (int k = 0; k < BUF_SIZE; k++)
        buf[k] = static_cast<BYTE>(mul_high(static_cast<int16_t>(buf[k] - 128), lo, hi) + 128);
}

// Only linear PCM can be scaled by multiplying its samples: companded
// (A-law, mu-law), float and every other encoding plays as stored.
static bool linear_pcm()
{
    WORD tag = g_wfx.wfx.wFormatTag;
    if (tag == WAVE_FORMAT_PCM)
        return true;
    return tag == WAVE_FORMAT_EXTENSIBLE && g_wfx.wfx.cbSize >= EXT_SIZE &&
           memcmp(g_wfx.extra + EXT_SUB_FORMAT, PCM_SUB_FORMAT, sizeof PCM_SUB_FORMAT) == 0;
}

static void apply_volume(BYTE* buf)
{
    if (g_ctl == nullptr)
        return;
    // One read per buffer: a buffer is never scaled with two volumes.
    int32_t v = g_ctl->volume.load(std::memory_order_relaxed);
    if (v > VOLUME_MAX)
        return;
    if (v < 0)
        v = 0;
    if (!linear_pcm())
        return;
    WORD bits = g_wfx.wfx.wBitsPerSample;
    if (bits == 16)
        scale16(buf, v);
    else if (bits == 8)
        scale8(buf, v);
}

void fill(int i)
{
    DWORD bytes = fill_length();
    copy_looped(g_buf[i], bytes);
    apply_volume(g_buf[i]);
    g_hdr[i].dwBufferLength = bytes;
}
