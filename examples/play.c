/* Plays a music file in a loop through the qzmusic player for a number of
 * seconds, at a volume in percent, as a game would drive its music.
 *
 *   cc -std=c99 play.c $(pkg-config --cflags --libs qzhost) -o play
 *   ./play music.wav 10 80
 *
 * With the static library: pkg-config qzhost-static. In CMake:
 *   find_package(qzmusic 2 REQUIRED)
 *   target_link_libraries(game PRIVATE qzmusic::qzhost)
 * and $<TARGET_FILE:qzmusic::qzmusic> names the player to ship. */
#define _POSIX_C_SOURCE 200809L

#include <qzmusic/qzhost.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv)
{
    qzhost_file_info info;
    qzhost_session* music = NULL;
    qzhost_status status;
    char err[512];
    struct timespec pause = {0, 0};
    if (argc != 4) {
        fprintf(stderr, "usage: play FILE SECONDS PERCENT\n");
        return 2;
    }
    if (!qzhost_check_file(argv[1], &info, err, sizeof err)) {
        fprintf(stderr, "cannot play %s\n", err);
        return 1;
    }
    printf("playing %s: %s\n", argv[1], info.description);

    /* NULL: the player beside this program, else the installed one. */
    if (!qzhost_start(NULL, &music, err, sizeof err) || !qzhost_set_volume(music, atoi(argv[3]), err, sizeof err) ||
        !qzhost_play(music, argv[1], err, sizeof err)) {
        fprintf(stderr, "play: %s\n", err);
        qzhost_close(music, 0);
        return 1;
    }
    pause.tv_sec = atoi(argv[2]);
    nanosleep(&pause, NULL);

    /* A player that ended is started again by the session; the state
     * tells how often, and why the last one ended. */
    if (qzhost_get_status(music, &status, err, sizeof err) && status.restarts > 0)
        printf("the player was started again %u times: %s\n", (unsigned)status.restarts, status.reason);
    qzhost_close(music, 2000);
    return 0;
}
