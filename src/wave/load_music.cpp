// Reading a WAVE file whole and finding its format and PCM data.
#include "wave/load_music.h"

#include "playback/state.h"
#include "wave/chunk_walk.h"

bool load_music(const char* path)
{
    release_file();

    DWORD size = 0;
    WaveFault fault;
    g_file = read_wave_file(path, &size, &fault);
    if (g_file == nullptr)
        return false;

    ChunkWalk walk = walk_wave_chunks(g_file, size);
    if (walk.fault != WAVE_USABLE) {
        release_file();
        return false;
    }
    take_wave_format(g_file + walk.fmtAt, walk.fmtLen, &g_wfx);
    g_pcm = g_file + walk.dataAt;
    g_pcmLen = walk.dataLen;
    return true;
}
