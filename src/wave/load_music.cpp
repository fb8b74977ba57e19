// Reading a WAVE file whole and finding its format and PCM data.
//
// Every offset of the chunk walk stays at or below the file size S, and every
// test compares against what remains (S - offset) rather than adding past the
// end, so no size the loader accepts can make an offset wrap around.
#include "wave/load_music.h"

#include <cstdlib>
#include <cstring>

#include "playback/state.h"

#define ID_RIFF 0x46464952u  // "RIFF"
#define ID_WAVE 0x45564157u  // "WAVE"
#define ID_FMT 0x20746D66u   // "fmt "
#define ID_DATA 0x61746164u  // "data"

#define FIRST_CHUNK 12
#define CHUNK_HEADER 8

// The image is plain bytes with no alignment, so fields are copied out.
static DWORD read_u32(const BYTE* p)
{
    DWORD v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Reads the whole file into g_file; returns its size, or 0 when it cannot be
// used. The handle is closed on every path.
static DWORD read_image(const char* path)
{
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;

    // 4 GiB and more do not fit the 32-bit offsets of the walk: refused.
    DWORD high = 0;
    DWORD size = GetFileSize(h, &high);
    // One comparison rejects 0..43 (which wrap to the top) and 0xFFFFFFFF.
    if (high != 0 || size - MIN_WAVE_SIZE > 0xFFFFFFFFu - MIN_WAVE_SIZE - 1) {
        CloseHandle(h);
        return 0;
    }

    g_file = static_cast<BYTE*>(malloc(size));
    if (g_file == nullptr) {
        CloseHandle(h);
        return 0;
    }

    DWORD got = 0;
    BOOL ok = ReadFile(h, g_file, size, &got, nullptr);
    CloseHandle(h);
    if (!ok || got != size) {
        release_file();
        return 0;
    }
    return size;
}

// The record is copied as the file stores it, but cbSize is made to count
// the extension bytes actually kept, so the device never reads past them.
static void take_format(const BYTE* body, DWORD len)
{
    memset(&g_wfx, 0, sizeof g_wfx);
    if (len < sizeof(WAVEFORMATEX)) {
        memcpy(&g_wfx.wfx, body, len);
        // A 17-byte body holds half of cbSize and no extension bytes.
        g_wfx.wfx.cbSize = 0;
        return;
    }
    memcpy(&g_wfx.wfx, body, sizeof(WAVEFORMATEX));
    DWORD keep = g_wfx.wfx.cbSize;
    if (keep > len - sizeof(WAVEFORMATEX))
        keep = len - sizeof(WAVEFORMATEX);
    if (keep > WFX_EXTRA_MAX)
        keep = WFX_EXTRA_MAX;
    memcpy(g_wfx.extra, body + sizeof(WAVEFORMATEX), keep);
    g_wfx.wfx.cbSize = static_cast<WORD>(keep);
}

// Walks every chunk to the end of the image; the last "fmt " and the last
// "data" win. Returns true when both kinds were seen.
static bool walk_chunks(DWORD size)
{
    bool haveFmt = false;
    bool haveData = false;
    DWORD h = FIRST_CHUNK;
    while (size - h >= CHUNK_HEADER) {
        DWORD id = read_u32(g_file + h);
        DWORD len = read_u32(g_file + h + 4);
        DWORD body = h + CHUNK_HEADER;
        if (len > size - body)
            len = size - body;

        if (id == ID_FMT) {
            take_format(g_file + body, len);
            haveFmt = true;
        } else if (id == ID_DATA) {
            g_pcm = g_file + body;
            g_pcmLen = len;
            haveData = true;
        }

        h = body + len;
        // A pad byte that the file does not hold ends the walk like any other
        // header that would not fit.
        if (len & 1) {
            if (h == size)
                break;
            h++;
        }
    }
    return haveFmt && haveData;
}

bool load_music(const char* path)
{
    release_file();

    DWORD size = read_image(path);
    if (size == 0)
        return false;

    if (read_u32(g_file) != ID_RIFF || read_u32(g_file + 8) != ID_WAVE || !walk_chunks(size)) {
        release_file();
        return false;
    }

    // A partial last block is never played.
    DWORD align = g_wfx.wfx.nBlockAlign;
    if (align != 0)
        g_pcmLen -= g_pcmLen % align;

    if (g_pcmLen == 0) {
        release_file();
        return false;
    }
    return true;
}
