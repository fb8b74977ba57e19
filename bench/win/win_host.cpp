// A host for the player under Wine: creates the control block, starts the
// player on it with a play command preset at volume 32768, lets it play,
// sets quit and waits for its end; its exit code is the player's.
//
//   bench_win_host PLAYER.exe FILE.wav SECONDS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qzmusic/music_ctl.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: bench_win_host PLAYER.exe FILE.wav SECONDS\n");
        return 2;
    }
    char name[64];
    snprintf(name, sizeof name, "qzbench-%lu", GetCurrentProcessId());
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, QZHOST_CTL_SIZE, name);
    if (!mapping)
        return 1;
    qzhost_block* block = static_cast<qzhost_block*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!block)
        return 1;
    block->magic = QZHOST_CTL_MAGIC;
    block->seq = 0;
    block->cmd = QZHOST_CMD_PLAY;
    block->volume = 32768;
    block->quit = 0;
    snprintf(block->path, sizeof block->path, "%s", argv[2]);

    char commandLine[1024];
    snprintf(commandLine, sizeof commandLine, "\"%s\" %s %lu", argv[1], name, GetCurrentProcessId());
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(argv[1], commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 1;
    Sleep(DWORD(atof(argv[3]) * 1000));
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&block->quit), 1);
    if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0)
        return 1;
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    return int(code);
}
