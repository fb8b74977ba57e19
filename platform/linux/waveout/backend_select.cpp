/*
 * Chooses the backend from QZMUSIC_WAVE_OUT, written as NAME or NAME:ARG, with "alsa" when the
 * variable is unset or empty; an unknown name fails.
 */
#include "backend.h"

#include <cstdlib>
#include <cstring>

namespace {

struct BackendName {
    const char* name;
    const BackendOps* ops;
    bool needsArg;
};

const BackendName NAMES[] = {
    {"alsa", &g_decodingAlsaBackend, false},
    {"capture", &g_captureBackend, true},
    {"capture-fast", &g_captureFastBackend, true},
};

}  // namespace

bool select_backend(const BackendOps** ops, const char** arg)
{
    const char* value = getenv("QZMUSIC_WAVE_OUT");
    if (!value || !*value)
        value = "alsa";
    const char* colon = strchr(value, ':');
    size_t nameLen = colon ? size_t(colon - value) : strlen(value);
    for (const BackendName& b : NAMES) {
        // Comparing lengths first keeps a prefix such as "cap" from matching "capture".
        if (strlen(b.name) != nameLen || strncmp(b.name, value, nameLen) != 0)
            continue;
        *ops = b.ops;
        *arg = colon ? colon + 1 : "";
        // The capture backends fail without an argument, as with "capture" or "capture:".
        if (b.needsArg && !**arg)
            return false;
        return true;
    }
    return false;
}
