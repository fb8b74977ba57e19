// Filling one output buffer from the looping PCM data, at the host's volume.
#include "playback/fill.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "control/music_ctl.h"
#include "playback/state.h"

// The scaling rounds toward minus infinity by shifting negative products.
static_assert((-1 >> 1) == -1, "right shift of a negative int must be arithmetic");

#define VOLUME_MAX 65535

// The data plays as an endless loop: its last byte is followed by its first.
static void copy_looped(BYTE* dst)
{
    const BYTE* pcm = g_pcm;
    DWORD len = g_pcmLen;
    DWORD left = BUF_SIZE;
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

// The buffers come from malloc, so they are aligned for 16-bit samples.
static void scale16(BYTE* buf, int32_t v)
{
    int16_t* s = reinterpret_cast<int16_t*>(buf);
    for (int k = 0; k < BUF_SIZE / 2; k++)
        s[k] = static_cast<int16_t>((s[k] * v) >> 16);
}

static void scale8(BYTE* buf, int32_t v)
{
    for (int k = 0; k < BUF_SIZE; k++)
        buf[k] = static_cast<BYTE>((((buf[k] - 128) * v) >> 16) + 128);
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
    WORD bits = g_wfx.wfx.wBitsPerSample;
    if (bits == 16)
        scale16(buf, v);
    else if (bits == 8)
        scale8(buf, v);
}

void fill(int i)
{
    copy_looped(g_buf[i]);
    apply_volume(g_buf[i]);
    g_hdr[i].dwBufferLength = BUF_SIZE;
}
