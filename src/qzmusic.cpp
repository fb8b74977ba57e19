// qzmusic: a windowless background-music player steered through a named
// shared-memory control block. Started as `qzmusic NAME HOSTPID`, it polls
// the block every 20 ms and ends on a quit request or when the host ends.
// Its only outputs are sound and its exit code: 1 for a failed start, 0 for
// an orderly end.

#include <cstdio>

#include "control/attach.h"
#include "control/command.h"
#include "playback/binding.h"
#include "playback/player.h"
#include "playback/state.h"
#include "wave/load_music.h"

static const DWORD POLL_MS = 20;

// The wait never blocks; a failed wait counts as a host that still runs.
static bool host_has_ended(HANDLE host)
{
    return host != nullptr && WaitForSingleObject(host, 0) == WAIT_OBJECT_0;
}

// The host's process id in decimal: digits, after a '+' if "%lu" would
// take one; whatever follows the digits is ignored. An id that does not fit
// in 32 bits, a negative one among them, is refused rather than cut.
static bool parse_host_id(const char* text, DWORD* id)
{
    if (*text == '+')
        text++;
    if (*text < '0' || *text > '9')
        return false;
    DWORD value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        DWORD digit = static_cast<DWORD>(*text - '0');
        if (value > (0xFFFFFFFFu - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *id = value;
    return true;
}

static void play(const char* path)
{
    stop_music();
    // A player thread that would not stop still owns the playback state:
    // nothing new may be loaded into it.
    if (g_thread != nullptr)
        return;
    if (load_music(path))
        start_music();
}

static void run_command_loop(HANDLE host)
{
    uint32_t handled = SEQ_NONE;
    Command command;

    while (g_ctl->quit.load(std::memory_order_acquire) == 0 && !host_has_ended(host)) {
        // Taken as handled before it runs: a command that fails is not
        // retried until the host changes seq again. One overwritten during
        // its copy is not taken at all: the next poll takes the newer one.
        if (take_command(g_ctl, &handled, &command)) {
            if (command.cmd == CMD_PLAY && command.path[0] != '\0')
                play(command.path);
            else
                stop_music();
        }
        Sleep(POLL_MS);
    }
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR lpCmdLine, int)
{
    char name[128] = {0};
    int idAt = -1;
    DWORD hostPid = 0;

    // The name as "%127s" reads it; the number after the blanks is parsed
    // by hand, since "%lu" cuts or overflows an id beyond 32 bits.
    if (lpCmdLine == nullptr || sscanf(lpCmdLine, "%127s %n", name, &idAt) != 1 || idAt < 0 ||
        !parse_host_id(lpCmdLine + idAt, &hostPid))
        return 1;
    if (!bind_wave_out())
        return 1;
    HANDLE mapping = attach_control(name);
    if (mapping == nullptr)
        return 1;
    // A host that cannot be opened is not watched: the player then ends
    // only on a quit request. But an id that names no process at all is a
    // host that has already ended, perhaps before the player got this far:
    // waiting for a quit from it would keep the player forever. Id 0 names
    // no host, so it is not watched either.
    HANDLE host = nullptr;
    bool hostEnded = false;
    if (hostPid != 0) {
        host = OpenProcess(SYNCHRONIZE, FALSE, hostPid);
        hostEnded = host == nullptr && GetLastError() == ERROR_INVALID_PARAMETER;
    }

    if (!hostEnded)
        run_command_loop(host);

    stop_music();
    if (host != nullptr)
        CloseHandle(host);
    // A player thread that would not stop may still read the volume from
    // the block: the view stays mapped until the process exits.
    if (g_thread == nullptr)
        detach_control(mapping);
    return 0;
}
