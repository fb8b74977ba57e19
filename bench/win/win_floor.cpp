// The floor of a waveOut program that plays a PCM file in a loop as the
// player does: the main thread's 20 ms poll (a sleep and a zero-time wait
// on a process handle, its own here, where the player's is its host's,
// which costs the same call to Wine's server), and a second thread that keeps
// four 16 KiB buffers queued on one device and refills each when its event
// says a buffer is done. No volume, no scan beyond the four headers.
//
//   bench_win_floor FILE.wav SECONDS
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int BUFFERS = 4;
const DWORD BUFFER_BYTES = 16384;
const DWORD HEADER = 44;  // the canonical header of the file the bench writes

struct Loop {
    std::vector<char> pcm;
    size_t pos = 0;
    WAVEFORMATEX format = {};
    volatile LONG stop = 0;
};

void fill(Loop* loop, char* out)
{
    for (DWORD done = 0; done < BUFFER_BYTES;) {
        size_t run = loop->pcm.size() - loop->pos;
        if (run > BUFFER_BYTES - done)
            run = BUFFER_BYTES - done;
        memcpy(out + done, loop->pcm.data() + loop->pos, run);
        done += DWORD(run);
        loop->pos = (loop->pos + run) % loop->pcm.size();
    }
}

DWORD WINAPI play(LPVOID arg)
{
    Loop* loop = static_cast<Loop*>(arg);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HWAVEOUT device;
    if (waveOutOpen(&device, WAVE_MAPPER, &loop->format, DWORD_PTR(event), 0, CALLBACK_EVENT) != MMSYSERR_NOERROR)
        return 1;
    static char data[BUFFERS][BUFFER_BYTES];
    WAVEHDR headers[BUFFERS] = {};
    for (int i = 0; i < BUFFERS; i++) {
        headers[i].lpData = data[i];
        headers[i].dwBufferLength = BUFFER_BYTES;
        fill(loop, data[i]);
        waveOutPrepareHeader(device, &headers[i], sizeof(WAVEHDR));
        waveOutWrite(device, &headers[i], sizeof(WAVEHDR));
    }
    while (!loop->stop) {
        WaitForSingleObject(event, 100);
        for (int i = 0; i < BUFFERS; i++) {
            if (!(headers[i].dwFlags & WHDR_DONE))
                continue;
            fill(loop, data[i]);
            headers[i].dwFlags &= ~DWORD(WHDR_DONE);
            waveOutWrite(device, &headers[i], sizeof(WAVEHDR));
        }
    }
    waveOutReset(device);
    for (int i = 0; i < BUFFERS; i++)
        waveOutUnprepareHeader(device, &headers[i], sizeof(WAVEHDR));
    waveOutClose(device);
    CloseHandle(event);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bench_win_floor FILE.wav SECONDS\n");
        return 2;
    }
    Loop loop;
    FILE* f = fopen(argv[1], "rb");
    if (!f)
        return 1;
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
        loop.pcm.insert(loop.pcm.end(), chunk, chunk + n);
    fclose(f);
    if (loop.pcm.size() <= HEADER)
        return 1;
    memcpy(&loop.format, loop.pcm.data() + 20, 16);
    loop.pcm.erase(loop.pcm.begin(), loop.pcm.begin() + HEADER);
    HANDLE thread = CreateThread(nullptr, 0, play, &loop, 0, nullptr);
    HANDLE self = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    long passes = long(atof(argv[2]) * 50);
    for (long pass = 0; pass < passes; pass++) {
        WaitForSingleObject(self, 0);
        Sleep(20);
    }
    CloseHandle(self);
    loop.stop = 1;
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 1;
    GetExitCodeThread(thread, &code);
    return int(code);
}
