// A host in C++ (11 and later) as another project writes one against the
// installed library: it starts the player that its build found
// (QZ_PLAYER), plays a file for a while, asks the player to quit and ends
// with the player's exit code.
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
    if (!qzhost_start(QZ_PLAYER, nullptr, &session, err, sizeof err) || !qzhost_play(session, argv[1], err, sizeof err)) {
        std::fprintf(stderr, "consumer_host: %s\n", err);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    uint32_t code = 1;
    bool ended = qzhost_quit(session, err, sizeof err) && qzhost_wait(session, 5000, &code);
    qzhost_close(session);
    return ended ? static_cast<int>(code) : 1;
}
