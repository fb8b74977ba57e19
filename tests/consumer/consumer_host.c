/* A host in C as another project writes one against the installed library:
 * it starts the player that its build found (QZ_PLAYER), plays a file for
 * a while, asks the player to quit and ends with the player's exit code.
 *   consumer_host FILE MILLISECONDS */
#define _POSIX_C_SOURCE 200809L

#include <qzmusic/qzhost.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv)
{
    qzhost_session* session = NULL;
    char err[512];
    uint32_t code = 1;
    long ms;
    struct timespec pause;
    bool ended;
    if (argc != 3) {
        fprintf(stderr, "usage: consumer_host FILE MILLISECONDS\n");
        return 2;
    }
    if (!qzhost_start(QZ_PLAYER, NULL, &session, err, sizeof err) || !qzhost_play(session, argv[1], err, sizeof err)) {
        fprintf(stderr, "consumer_host: %s\n", err);
        return 1;
    }
    ms = atol(argv[2]);
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&pause, NULL);
    ended = qzhost_quit(session, err, sizeof err) && qzhost_wait(session, 5000, &code);
    qzhost_close(session);
    return ended ? (int)code : 1;
}
