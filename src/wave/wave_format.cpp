#include "wave/wave_format.h"

#include <cstring>

// The record is copied as the file stores it, but cbSize is made to count
// the extension bytes actually kept, so the device never reads past them.
void take_wave_format(const BYTE* body, DWORD len, WaveFormat* wfx)
{
    memset(wfx, 0, sizeof *wfx);
    if (len < sizeof(WAVEFORMATEX)) {
        memcpy(&wfx->wfx, body, len);
        // A 17-byte body holds half of cbSize and no extension bytes.
        wfx->wfx.cbSize = 0;
        return;
    }
    memcpy(&wfx->wfx, body, sizeof(WAVEFORMATEX));
    DWORD keep = wfx->wfx.cbSize;
    if (keep > len - sizeof(WAVEFORMATEX))
        keep = len - sizeof(WAVEFORMATEX);
    if (keep > WFX_EXTRA_MAX)
        keep = WFX_EXTRA_MAX;
    memcpy(wfx->extra, body + sizeof(WAVEFORMATEX), keep);
    wfx->wfx.cbSize = static_cast<WORD>(keep);
}
