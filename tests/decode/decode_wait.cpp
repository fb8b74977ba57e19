/*
 * Drives a decode through the host's interface. use_cache points XDG_CACHE_HOME at a test folder;
 * decode_to_end looks up the entry, starts the decode and polls it to an end state, then frees it.
 */
#include "decode_wait.h"

#include <cstdlib>

void use_cache(const std::string& folder)
{
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);
}

DecodeEnd decode_to_end(const std::string& source)
{
    char err[512] = "";
    std::string entry;
    bool present = false;
    QzDecode* decode = qz_cache_lookup(source.c_str(), &entry, &present, err, sizeof err)
                           ? qz_decode_start(QZ_PLAYER, source.c_str(), entry, err, sizeof err)
                           : nullptr;
    if (decode == nullptr)
        return {QZ_DECODE_FAILED, std::string("did not start: ") + err};
    DecodeEnd end = {QZ_DECODE_RUNNING, ""};
    // If the decode is still running after 600 polls of up to 100 ms, it is returned as RUNNING.
    for (int i = 0; i < 600 && end.state == QZ_DECODE_RUNNING; i++)
        end.state = qz_decode_poll(decode, 100, nullptr, &end.result);
    qz_decode_free(decode);
    return end;
}
