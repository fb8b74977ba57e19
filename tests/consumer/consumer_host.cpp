// A host in C++ (11 and later) as another project writes one against the
// installed library: it starts the player that its build found
// (QZ_PLAYER), plays a file for a while and closes the session; it fails
// unless the player ran and played throughout.
//   consumer_host FILE MILLISECONDS
#include <qzmusic/qzhost.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer_host FILE MILLISECONDS\n");
        return 2;
    }
    qzhost_session* session = nullptr;
    char err[512];
    if (!qzhost_start(QZ_PLAYER, &session, err, sizeof err) || !qzhost_play(session, argv[1], err, sizeof err)) {
        std::fprintf(stderr, "consumer_host: %s\n", err);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    qzhost_status status;
    bool played = qzhost_get_status(session, &status, err, sizeof err) && status.running && status.playing &&
                  status.restarts == 0 && status.lastEnd == QZHOST_END_NONE;
    qzhost_close(session, 5000);
    if (!played)
        std::fprintf(stderr, "consumer_host: the player did not play throughout: %s\n", status.reason);
    return played ? 0 : 1;
}
