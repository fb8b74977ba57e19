/* A game written in C that links the host library, with what a game has of
 * its own:
 *   - functions named CloseHandle, Sleep and GetLastError, as games ported
 *     from Windows often have. Its functions must be the ones that its
 *     calls reach, and the library's own calls must stay inside the library:
 *     the game's counters only count the game's calls;
 *   - its own SIGBUS handler, which must still be in place after the
 *     library has mapped its block and the player has played.
 * It plays a file into a capture sink and checks that the capture is the
 * file's PCM looped, that the state says so, and that the records' layout
 * as this compiler sees it is the library's.
 *   game_host PLAYER DIR */
#define _POSIX_C_SOURCE 200809L

#include <qzmusic/qzhost.h>

#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int s_closed;
static int s_slept;

int CloseHandle(void* handle)
{
    (void)handle;
    return ++s_closed;
}

void Sleep(unsigned milliseconds)
{
    struct timespec t;
    t.tv_sec = milliseconds / 1000;
    t.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
    nanosleep(&t, NULL);
    s_slept++;
}

unsigned GetLastError(void)
{
    return 0x600Du;
}

static void on_sigbus(int signal)
{
    (void)signal;
    _Exit(70);
}

#define PCM_BYTES 17640 /* 0.1 s of 16-bit stereo at 44100 Hz */

static unsigned char s_pcm[PCM_BYTES];

static void put32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

static int write_wave(const char* path)
{
    unsigned char header[44];
    uint32_t seed = 12345;
    size_t i;
    FILE* f;
    memcpy(header, "RIFF", 4);
    put32(header + 4, 36 + PCM_BYTES);
    memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put32(header + 20, 0x00020001u); /* PCM, 2 channels */
    put32(header + 24, 44100);
    put32(header + 28, 176400);
    put32(header + 32, 0x00100004u); /* 4-byte blocks, 16 bits */
    memcpy(header + 36, "data", 4);
    put32(header + 40, PCM_BYTES);
    for (i = 0; i < PCM_BYTES; i++) {
        seed = seed * 1103515245u + 12345u;
        s_pcm[i] = (unsigned char)(seed >> 16);
    }
    f = fopen(path, "wb");
    if (f == NULL)
        return 0;
    fwrite(header, 1, sizeof header, f);
    fwrite(s_pcm, 1, sizeof s_pcm, f);
    return fclose(f) == 0;
}

/* The capture's PCM, after a header of any length; its size, or -1. */
static long read_capture(const char* path, unsigned char* buffer, long size)
{
    unsigned char head[20];
    long fmt, n;
    FILE* f = fopen(path, "rb");
    if (f == NULL)
        return -1;
    if (fread(head, 1, sizeof head, f) != sizeof head) {
        fclose(f);
        return -1;
    }
    fmt = (long)head[16] | (long)head[17] << 8 | (long)head[18] << 16 | (long)head[19] << 24;
    if (fseek(f, 20 + fmt + 8, SEEK_SET) != 0) {
        fclose(f);
        return -1;
    }
    n = (long)fread(buffer, 1, (size_t)size, f);
    fclose(f);
    return n;
}

static int fails;
static int passes;

static void check(int ok, const char* what)
{
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (ok)
        passes++;
    else
        fails++;
}

struct field {
    const char* record;
    const char* name;
    size_t offset;
    size_t size;
};

#define FIELD(r, f) {#r, #f, offsetof(r, f), sizeof(((r*)0)->f)}

static const struct field FIELDS[] = {
    FIELD(qzhost_status, running), FIELD(qzhost_status, playerPid), FIELD(qzhost_status, playing),
    FIELD(qzhost_status, decoding), FIELD(qzhost_status, volume), FIELD(qzhost_status, restarts),
    FIELD(qzhost_status, gaveUp), FIELD(qzhost_status, lastEnd), FIELD(qzhost_status, lastCode),
    FIELD(qzhost_status, path), FIELD(qzhost_status, reason), FIELD(qzhost_file_info, format),
    FIELD(qzhost_file_info, sampleRate), FIELD(qzhost_file_info, channels),
    FIELD(qzhost_file_info, bitsPerSample), FIELD(qzhost_file_info, decoded), FIELD(qzhost_file_info, frames),
    FIELD(qzhost_file_info, seconds), FIELD(qzhost_file_info, description), FIELD(qzhost_file_info, warning),
};

/* Every field and both records as C lays them out, against the library's
 * own answer; and names it doesn't know are refused. */
static int layout_matches(void)
{
    uint32_t offset = 0, size = 0;
    size_t i;
    for (i = 0; i < sizeof FIELDS / sizeof FIELDS[0]; i++) {
        if (!qzhost_layout(FIELDS[i].record, FIELDS[i].name, &offset, &size) || offset != FIELDS[i].offset ||
            size != FIELDS[i].size) {
            printf("  %s.%s: the library says %lu+%lu, C %lu+%lu\n", FIELDS[i].record, FIELDS[i].name,
                   (unsigned long)offset, (unsigned long)size, (unsigned long)FIELDS[i].offset,
                   (unsigned long)FIELDS[i].size);
            return 0;
        }
    }
    return qzhost_layout("qzhost_status", NULL, NULL, &size) && size == sizeof(qzhost_status) &&
           qzhost_layout("qzhost_file_info", NULL, NULL, &size) && size == sizeof(qzhost_file_info) &&
           !qzhost_layout("qzhost_status", "nothing", &offset, &size) && !qzhost_layout("qzhost_block", NULL, NULL, &size);
}

int main(int argc, char** argv)
{
    static unsigned char captured[8 * PCM_BYTES];
    char wave[512], sink[600], capture[512], err[256];
    qzhost_session* session = NULL;
    qzhost_status status;
    long bytes = 0, i;
    int waited, closed, slept;
    pid_t pid;
    struct sigaction own, now;
    if (argc != 3) {
        fprintf(stderr, "usage: game_host PLAYER DIR\n");
        return 2;
    }
    snprintf(wave, sizeof wave, "%s/music.wav", argv[2]);
    snprintf(sink, sizeof sink, "capture-fast:%s/capture", argv[2]);
    snprintf(capture, sizeof capture, "%s/capture/0001.wav", argv[2]);
    remove(capture);
    if (!write_wave(wave) || setenv("QZMUSIC_WAVE_OUT", sink, 1) != 0) {
        fprintf(stderr, "cannot prepare %s\n", wave);
        return 2;
    }

    memset(&own, 0, sizeof own);
    own.sa_handler = on_sigbus;
    sigemptyset(&own.sa_mask);
    sigaction(SIGBUS, &own, NULL);

    check(CloseHandle(NULL) == 1 && GetLastError() == 0x600Du, "the game's own functions answer its calls");
    check(layout_matches(), "the records' layout in C is the library's");
    if (!qzhost_start(argv[1], &session, err, sizeof err) || !qzhost_play(session, wave, err, sizeof err)) {
        printf("FAILED: start and play: %s\n", err);
        return 1;
    }
    for (waited = 0; waited < 500 && bytes < 2 * PCM_BYTES; waited++) {
        Sleep(10);
        bytes = read_capture(capture, captured, sizeof captured);
    }
    check(qzhost_get_status(session, &status, err, sizeof err) && status.running && status.playing &&
              status.volume == 100 && status.restarts == 0 && strcmp(status.path, wave) == 0 &&
              status.lastEnd == QZHOST_END_NONE,
          "the state: running, playing the file at full volume");
    pid = (pid_t)status.playerPid;
    sigaction(SIGBUS, NULL, &now);
    check(now.sa_handler == on_sigbus, "the game's SIGBUS handler is still its own");
    qzhost_close(session, 5000);
    check(pid > 0 && kill(pid, 0) != 0 && errno == ESRCH, "the player is gone after the close");
    closed = s_closed;
    slept = s_slept;
    check(closed == 1, "the library closed none of its handles with the game's CloseHandle");
    check(slept == waited, "the library never slept in the game's Sleep");

    bytes = read_capture(capture, captured, sizeof captured);
    check(bytes >= 2 * PCM_BYTES, "the capture holds two loops");
    for (i = 0; i < bytes && captured[i] == s_pcm[i % PCM_BYTES]; i++)
        ;
    check(bytes > 0 && i == bytes, "the capture is the file's PCM looped, byte for byte");
    printf("%ld bytes captured; %d passed, %d failed\n", bytes, passes, fails);
    return fails == 0 ? 0 : 1;
}
