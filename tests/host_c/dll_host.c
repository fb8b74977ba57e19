/* A Windows program in C that uses qzhost.dll through its import library,
 * as a game would: it plays a file on the default sound device and checks,
 * in the raw capture of that device that the test's runner names in
 * QZMUSIC_DEVICE_CAPTURE (16-bit stereo at 44100 Hz), that what came out is
 * the file's PCM looped. The system's mixer fills silence wherever it had
 * nothing queued, so the sound is judged from the first sound on, up to the
 * first silence after it. Under full emulation (--emulated) nothing keeps
 * real time and the mixer may fill silence anywhere: there the silent frames
 * are taken out and all that remains must be the looped PCM, in order.
 *   dll_host [--emulated] DIR */
#include <qzmusic/qzhost.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#define LOOP_BYTES 17640 /* 0.1 s; not a divisor of the player's buffers */
#define WINDOW 4096
#define WANT_BYTES (8 * LOOP_BYTES)

static unsigned char s_pcm[LOOP_BYTES];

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
    uint32_t seed = 4321;
    size_t i;
    FILE* f;
    memcpy(header, "RIFF", 4);
    put32(header + 4, 36 + LOOP_BYTES);
    memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put32(header + 20, 0x00020001u);
    put32(header + 24, 44100);
    put32(header + 28, 176400);
    put32(header + 32, 0x00100004u);
    memcpy(header + 36, "data", 4);
    put32(header + 40, LOOP_BYTES);
    /* Never a silent frame, so that silence in the capture is the mixer's. */
    for (i = 0; i < LOOP_BYTES; i++) {
        seed = seed * 1103515245u + 12345u;
        s_pcm[i] = (unsigned char)((seed >> 16) | 1);
    }
    f = fopen(path, "wb");
    if (f == NULL)
        return 0;
    fwrite(header, 1, sizeof header, f);
    fwrite(s_pcm, 1, sizeof s_pcm, f);
    return fclose(f) == 0;
}

static long file_size(const char* path)
{
    long size;
    FILE* f = fopen(path, "rb");
    if (f == NULL)
        return 0;
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fclose(f);
    return size;
}

/* Takes the silent frames out of `data`; its new size. */
static long drop_silence(unsigned char* data, long size)
{
    long from, to = 0;
    for (from = 0; from + 4 <= size; from += 4) {
        if ((data[from] | data[from + 1] | data[from + 2] | data[from + 3]) != 0) {
            memmove(data + to, data + from, 4);
            to += 4;
        }
    }
    return to;
}

/* Bytes of sound from the first non-silent frame on that follow the loop,
 * up to the first byte that does not. */
static long looped_run(const unsigned char* data, long size)
{
    long start = 0, at, n;
    while (start + 4 <= size && (data[start] | data[start + 1] | data[start + 2] | data[start + 3]) == 0)
        start += 4;
    if (size - start < WINDOW)
        return 0;
    for (at = 0; at < LOOP_BYTES; at += 2) {
        for (n = 0; n < WINDOW && data[start + n] == s_pcm[(at + n) % LOOP_BYTES]; n++)
            ;
        if (n == WINDOW)
            break;
    }
    if (at >= LOOP_BYTES)
        return 0;
    for (n = 0; start + n < size && data[start + n] == s_pcm[(at + n) % LOOP_BYTES]; n++)
        ;
    return n;
}

int main(int argc, char** argv)
{
    char wave[MAX_PATH], err[256];
    const char* capture = getenv("QZMUSIC_DEVICE_CAPTURE");
    int emulated = argc == 3 && strcmp(argv[1], "--emulated") == 0;
    /* Generous bounds, in 10 ms steps; wider where nothing keeps real time. */
    int captureWait = emulated ? 6000 : 1000;
    uint32_t quitWaitMs = emulated ? 60000 : 10000;
    qzhost_status status;
    qzhost_session* session = NULL;
    unsigned char* data;
    long before, size, sound, run;
    int waited;
    FILE* f;
    if (argc != 2 + emulated || capture == NULL) {
        fprintf(stderr, "usage: QZMUSIC_DEVICE_CAPTURE=FILE dll_host [--emulated] DIR\n");
        return 2;
    }
    snprintf(wave, sizeof wave, "%s\\dll-host.wav", argv[1 + emulated]);
    if (!write_wave(wave)) {
        fprintf(stderr, "dll_host: cannot write %s\n", wave);
        return 2;
    }
    before = file_size(capture);
    /* The default player: the qzmusic.exe beside this program. */
    if (!qzhost_start(NULL, &session, err, sizeof err) || !qzhost_play(session, wave, err, sizeof err)) {
        printf("FAILED: start and play: %s\n", err);
        return 1;
    }
    for (waited = 0; waited < captureWait && file_size(capture) - before < WANT_BYTES + 44100; waited++)
        Sleep(10);
    if (!qzhost_get_status(session, &status, err, sizeof err) || !status.running || !status.playing ||
        status.restarts != 0) {
        printf("FAILED: the state of a session that plays: %s\n", err);
        qzhost_close(session, quitWaitMs);
        return 1;
    }
    qzhost_close(session, quitWaitMs);

    size = file_size(capture) - before;
    data = (unsigned char*)malloc(size > 0 ? (size_t)size : 1);
    f = fopen(capture, "rb");
    if (data == NULL || f == NULL || fseek(f, before, SEEK_SET) != 0 || (long)fread(data, 1, (size_t)size, f) != size) {
        printf("FAILED: cannot read %ld bytes of %s\n", size, capture);
        return 1;
    }
    fclose(f);
    sound = emulated ? drop_silence(data, size) : size;
    run = looped_run(data, sound);
    free(data);
    if (run < 2 * LOOP_BYTES) {
        printf("FAILED: %ld bytes captured, the file looped for only %ld of them\n", size, run);
        return 1;
    }
    if (emulated && run != sound) {
        printf("FAILED: of %ld bytes of sound, only the first %ld are the file looped\n", sound, run);
        return 1;
    }
    printf("ok: qzhost.dll played the file looped: %ld bytes of it in a capture of %ld\n", run, size);
    return 0;
}
