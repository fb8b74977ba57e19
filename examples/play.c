/* Plays a WAVE file in a loop through the qzmusic player for a number of
 * seconds, at a volume in percent, as a game would drive its music.
 *
 *   cc -std=c99 play.c $(pkg-config --cflags --libs qzhost) -o play
 *   ./play music.wav 10 80
 *
 * With the static library: pkg-config qzhost-static. In CMake:
 *   find_package(qzmusic 1 REQUIRED)
 *   target_link_libraries(game PRIVATE qzmusic::qzhost)
 * and $<TARGET_FILE:qzmusic::qzmusic> names the player to ship. */
#define _POSIX_C_SOURCE 200809L

#include <qzmusic/qzhost.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv)
{
    qzhost_wave wave;
    qzhost_session* music = NULL;
    char err[512], about[128];
    struct timespec pause = {0, 0};
    int32_t raw;
    uint32_t code = 0;
    if (argc != 4) {
        fprintf(stderr, "usage: play FILE SECONDS PERCENT\n");
        return 2;
    }
    /* The player reports nothing: check the file as it will read it. */
    if (!qzhost_check_wave(argv[1], &wave, err, sizeof err)) {
        fprintf(stderr, "cannot play %s\n", err);
        return 1;
    }
    qzhost_describe_wave(&wave, about, sizeof about);
    printf("playing %s: %s\n", argv[1], about);

    /* "/usr/bin/qzmusic", or the player shipped beside the game:
     * qzhost_default_player() names the qzmusic beside the running program. */
    if (!qzhost_start("/usr/bin/qzmusic", NULL, &music, err, sizeof err) ||
        !qzhost_volume_from_percent(atoi(argv[3]), &raw) || !qzhost_set_volume(music, raw, err, sizeof err) ||
        !qzhost_play(music, argv[1], err, sizeof err)) {
        fprintf(stderr, "play: %s\n", err);
        qzhost_close(music);
        return 1;
    }
    pause.tv_sec = atoi(argv[2]);
    nanosleep(&pause, NULL);

    /* Ask the player to quit and collect its exit code (0: an orderly end). */
    if (qzhost_quit(music, err, sizeof err))
        qzhost_wait(music, 5000, &code);
    qzhost_close(music);
    return (int)code;
}
