/* A host in C as another project writes one against the installed library:
 * it starts the player that its build found (QZ_PLAYER), plays a file for
 * a while and closes the session; it fails unless the player ran and
 * played throughout.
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
    qzhost_status status;
    long ms;
    struct timespec pause;
    bool played;
    if (argc != 3) {
        fprintf(stderr, "usage: consumer_host FILE MILLISECONDS\n");
        return 2;
    }
    if (!qzhost_start(QZ_PLAYER, &session, err, sizeof err) || !qzhost_play(session, argv[1], err, sizeof err)) {
        fprintf(stderr, "consumer_host: %s\n", err);
        return 1;
    }
    ms = atol(argv[2]);
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&pause, NULL);
    played = qzhost_get_status(session, &status, err, sizeof err) && status.running && status.playing &&
             status.restarts == 0 && status.lastEnd == QZHOST_END_NONE;
    qzhost_close(session, 5000);
    if (!played)
        fprintf(stderr, "consumer_host: the player did not play throughout: %s\n", status.reason);
    return played ? 0 : 1;
}
