// A game's play: a file the player would refuse is refused here, before
// the music that plays is stopped; a compressed one plays from the cache,
// or once the decode that this call starts has finished.
#include "session.h"

#include "failure.h"

bool qzhost_play(qzhost_session* session, const char* path, char* err, size_t errSize)
{
    if (session == nullptr)
        return fail(err, errSize, "no session (a null pointer)");
    if (path == nullptr || path[0] == '\0')
        return fail(err, errSize, "empty path");
    QzFormat format = QZ_FORMAT_UNKNOWN;
    if (!qz_sniff_format(path, &format, err, errSize))
        return false;
    if (format == QZ_FORMAT_WAVE) {
        qzhost_wave wave;
        if (!qzhost_check_wave(path, &wave, err, errSize))
            return false;
        return qzhost_play_unchecked(session, path, err, errSize);
    }
    std::string entry;
    bool present = false;
    if (!qz_cache_lookup(path, &entry, &present, err, errSize))
        return false;
    if (present) {
        QzGuard guard(session->lock);
        qz_drop_decode(session);
        return qz_play_entry(session, entry, path, err, errSize);
    }
    QzDecode* decode = qz_decode_start(session->player.c_str(), path, entry, err, errSize);
    if (decode == nullptr)
        return false;
    QzGuard guard(session->lock);
    qz_drop_decode(session);
    session->decode = decode;
    session->status.playing = 1;
    snprintf(session->status.path, sizeof session->status.path, "%s", path);
    return true;
}
