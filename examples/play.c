/* Plays a music file (Ogg Vorbis, Opus, FLAC, MP3 or WAVE) in a loop
 * through the qzmusic player for a number of seconds, at a volume in
 * percent, as a game drives its music, and shows the session's state.
 *
 *   cc -std=c99 play.c $(pkg-config --cflags --libs qzhost) -o play
 *   ./play theme.ogg 10 80
 *
 * With the static library: pkg-config qzhost-static. In CMake:
 *   find_package(qzmusic 2 REQUIRED)
 *   target_link_libraries(game PRIVATE qzmusic::qzhost)
 * and $<TARGET_FILE:qzmusic::qzmusic> names the player to ship beside the
 * game, where qzhost_start(NULL, ...) finds it. */
#define _POSIX_C_SOURCE 200809L

#include <qzmusic/qzhost.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv)
{
    qzhost_file_info info;
    qzhost_status status;
    qzhost_session* music = NULL;
    char err[512];
    struct timespec tenth = {0, 100000000L};
    int ticks, failed = 0;
    if (argc != 4) {
        fprintf(stderr, "usage: play FILE SECONDS PERCENT\n");
        return 2;
    }
    /* Its headers only: a file that can't be played is told here. */
    if (!qzhost_check_file(argv[1], &info, err, sizeof err)) {
        fprintf(stderr, "cannot play %s\n", err);
        return 1;
    }
    printf("playing %s: %s\n", argv[1], info.description);

    /* NULL: the player beside this program, else the installed one. */
    if (!qzhost_start(NULL, &music, err, sizeof err) || !qzhost_set_volume(music, atoi(argv[3]), err, sizeof err) ||
        !qzhost_play(music, argv[1], err, sizeof err)) {
        fprintf(stderr, "play: %s\n", err);
        qzhost_close(music, 1000);
        return 1;
    }
    /* A compressed file plays once it is decoded, on the first play only. */
    for (ticks = 0; ticks < 10 * atoi(argv[2]); ticks++) {
        nanosleep(&tenth, NULL);
        if (!qzhost_get_status(music, &status, err, sizeof err)) {
            fprintf(stderr, "state: %s\n", err);
            break;
        }
        if (status.lastEnd == QZHOST_END_DECODE_FAILED) {
            fprintf(stderr, "cannot play %s\n", status.reason);
            failed = 1;
            break;
        }
    }
    if (qzhost_get_status(music, &status, err, sizeof err))
        printf("player %s (pid %u), %s, volume %d%%, %u restarts%s%s\n", status.running ? "running" : "ended",
               (unsigned)status.playerPid, status.decoding ? "decoding" : status.playing ? "playing" : "idle",
               (int)status.volume, (unsigned)status.restarts, status.reason[0] ? ": " : "", status.reason);
    qzhost_close(music, 2000);
    return failed;
}
