#include "decode_stream.h"

#include "os.h"
#include "wave_out.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Frames read at a time: memory stays the same whatever the file's length.
const size_t CHUNK_FRAMES = 4096;

// The decoded file is handed to the disk as it grows, a few MiB at a time,
// while decoding goes on: the flush that makes it durable before it is
// published then waits for the last stretch only, not for all of it.
const uint64_t WRITE_BEHIND_BYTES = 4 * 1024 * 1024;

std::string mib(uint64_t bytes)
{
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MiB";
}

}  // namespace

bool decode_into(Source* source, const std::string& path, FILE* temp, uint64_t limit, FILE* progress,
                 std::string* why, int* code)
{
    WaveOut out;
    if (!wave_begin(&out, temp, source->rate, source->channels)) {
        *why = "cannot write the decoded file of " + path + ": " + strerror(errno);
        *code = EXIT_CACHE;
        return false;
    }
    std::vector<int16_t> buffer(CHUNK_FRAMES * source->channels);
    uint64_t frames = 0, handedToDisk = 0;
    int reported = -1;
    uint64_t maxData = limit < WAVE_MAX_DATA ? limit : WAVE_MAX_DATA;
    for (;;) {
        sf_count_t n = sf_readf_short(source->file, buffer.data(), static_cast<sf_count_t>(CHUNK_FRAMES));
        if (n <= 0)
            break;
        if (out.dataBytes + static_cast<uint64_t>(n) * 2 * source->channels > maxData) {
            *why = path + ": decodes to more than " + mib(maxData) +
                   (maxData == limit ? ", the cache's limit (QZMUSIC_CACHE_MAX_MB)" : ", the most a WAVE holds");
            *code = EXIT_UNDECODABLE;
            return false;
        }
        if (!wave_write(&out, buffer.data(), static_cast<uint64_t>(n))) {
            *why = "cannot write the decoded file of " + path + ": " + strerror(errno);
            *code = EXIT_CACHE;
            return false;
        }
        frames += static_cast<uint64_t>(n);
        if (out.dataBytes - handedToDisk >= WRITE_BEHIND_BYTES) {
            qzd_write_behind(temp);
            handedToDisk = out.dataBytes;
        }
        if (progress != nullptr && source->frames > 0) {
            int percent = static_cast<int>(frames >= source->frames ? 100 : frames * 100 / source->frames);
            if (percent != reported) {
                reported = percent;
                fprintf(progress, "progress %.2f\n", percent / 100.0);
                fflush(progress);
            }
        }
    }
    if (sf_error(source->file) != SF_ERR_NO_ERROR) {
        *why = path + ": damaged (the decoding library says: " + sf_strerror(source->file) + ")";
        *code = EXIT_UNDECODABLE;
        return false;
    }
    if (frames == 0) {
        *why = path + ": holds no sound";
        *code = EXIT_UNDECODABLE;
        return false;
    }
    if (!wave_end(&out) || !qzd_flush(temp)) {
        *why = "cannot write the decoded file of " + path + ": " + strerror(errno);
        *code = EXIT_CACHE;
        return false;
    }
    return true;
}
