// qzhost_prepare: decoding ahead, on a loading screen, so that a later play
// starts from the cache at once.
#include "qzmusic/qzhost.h"

#include "decode.h"
#include "failure.h"
#include "qzhost_internal.h"

#include <string>

namespace {

// How often the caller's progress function hears from a running decode.
const uint32_t POLL_MS = 50;

}  // namespace

bool qzhost_prepare(const char* path, qzhost_progress_fn progress, void* user, char* err, size_t errSize)
{
    char player[4096];
    bool havePlayer = qzhost_default_player(player, sizeof player, nullptr, 0);
    return qz_prepare(havePlayer ? player : nullptr, path, progress, user, err, errSize);
}

bool qz_prepare(const char* player, const char* path, qzhost_progress_fn progress, void* user, char* err,
                size_t errSize)
{
    if (path == nullptr)
        return fail(err, errSize, "no file");
    QzFormat format;
    if (!qz_sniff_format(path, &format, err, errSize))
        return false;
    // A WAVE plays as it is; it is only read as the player will read it.
    if (format == QZ_FORMAT_WAVE) {
        if (!qzhost_check_wave(path, nullptr, err, errSize))
            return false;
        if (progress != nullptr)
            progress(user, 1.0);
        return true;
    }
    std::string entry;
    bool present = false;
    if (!qz_cache_lookup(path, &entry, &present, err, errSize))
        return false;
    if (!present) {
        QzDecode* decode = qz_decode_start(player, path, entry, err, errSize);
        if (decode == nullptr)
            return false;
        double told = -1.0, fraction = 0.0;
        std::string result;
        QzDecodeState state;
        while ((state = qz_decode_poll(decode, POLL_MS, &fraction, &result)) == QZ_DECODE_RUNNING) {
            if (progress != nullptr && fraction != told) {
                told = fraction;
                progress(user, fraction);
            }
        }
        qz_decode_free(decode);
        if (state == QZ_DECODE_FAILED)
            return fail(err, errSize, "%s", result.c_str());
    }
    if (progress != nullptr)
        progress(user, 1.0);
    return true;
}
