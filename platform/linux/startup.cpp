// The Linux entry point: hands the command line to WinMain as a Windows
// start-up would, and ends the process with WinMain's result as the exit
// code.
//
// `qzmusic --version` alone prints the version, and `qzmusic --help` a short
// usage that points to the manual page: the only outputs the player writes,
// and only here, where a terminal can see them. No host starts the player so
// (a host passes a name and a process id), and without this it would end
// with exit code 1 like any other unusable command line.
//
// The process ends without running static destructors or atexit handlers:
// a player thread stuck inside the wave output device may still be running
// and calling into the platform layer (the device signals its event), and
// must not find the handle table destroyed under it. Windows ends such a
// process the same way, killing its other threads first.
#include "command_line.h"
#include "mapping.h"
#include "winapi.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

// Defined by LeakSanitizer in an instrumented build: its check runs from an
// atexit handler, which _exit skips.
extern "C" void __lsan_do_leak_check(void) __attribute__((weak));

static const char USAGE[] =
    "usage: qzmusic NAME HOSTPID\n"
    "       qzmusic --version | --help\n"
    "\n"
    "A background-music player without a window, started and steered by a host\n"
    "program through the shared-memory control block NAME; it ends when the\n"
    "block asks it to or when the process HOSTPID has ended. qzmusic-host(1)\n"
    "starts it from a terminal. The manual page qzmusic(1) tells more.\n";

int main(int argc, char** argv)
{
    bool version = argc == 2 && strcmp(argv[1], "--version") == 0;
    bool help = argc == 2 && strcmp(argv[1], "--help") == 0;
    if (version || help) {
        if (version)
            printf("qzmusic %s\n", QZ_VERSION);
        else
            fputs(USAGE, stdout);
        fflush(stdout);
        _exit(0);
    }
    // The control block is shared with a host that may truncate it.
    qz_protect_views();
    int code;
    {
        std::string line = qz_join_command_line(argc, argv);
        code = WinMain(nullptr, nullptr, &line[0], 1);
    }
    if (__lsan_do_leak_check != nullptr)
        __lsan_do_leak_check();
    fflush(nullptr);
    _exit(code);
}
