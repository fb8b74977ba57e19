// qzmusic-decode: decodes one compressed music file into a 16-bit PCM WAVE
// cache entry, in a process of its own so that a damaged or hostile file
// can't harm the game that asked for it.
//
//   qzmusic-decode SOURCE ENTRY   decode SOURCE into ENTRY
//   qzmusic-decode --info SOURCE  print the format, rate, channels, frames
//
// The entry is written under a temporary name (ENTRY.PID.part) and renamed
// over ENTRY once whole, so it is never seen partial. Progress goes to
// standard output as "progress F" lines, F from 0 to 1; a failure as one
// line on standard error that names the file, with exit code 1 for a source
// that can't be decoded, 2 for a wrong command line and 3 for a cache entry
// that can't be written.
#include "cache_limit.h"
#include "os.h"
#include "source.h"
#include "wave_out.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const int EXIT_UNDECODABLE = 1;
const int EXIT_USAGE = 2;
const int EXIT_CACHE = 3;

// Frames read at a time: memory stays the same whatever the file's length.
const size_t CHUNK_FRAMES = 4096;

int refuse(int code, const std::string& why)
{
    fprintf(stderr, "%s\n", why.c_str());
    return code;
}

int info(const std::string& path)
{
    Source source;
    std::string why;
    if (!source_open(path, &source, &why))
        return refuse(EXIT_UNDECODABLE, why);
    printf("format=%s\nrate=%u\nchannels=%u\nframes=%llu\n", source.format, source.rate, source.channels,
           static_cast<unsigned long long>(source.frames));
    source_close(&source);
    return fflush(stdout) == 0 ? 0 : EXIT_USAGE;
}

std::string folder_of(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string mib(uint64_t bytes)
{
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MiB";
}

// Decodes into the open temporary file; false with the reason and its exit
// code.
bool decode_into(Source* source, const std::string& path, FILE* temp, uint64_t limit, std::string* why, int* code)
{
    WaveOut out;
    if (!wave_begin(&out, temp, source->rate, source->channels)) {
        *why = "cannot write the decoded file of " + path + ": " + strerror(errno);
        *code = EXIT_CACHE;
        return false;
    }
    std::vector<int16_t> buffer(CHUNK_FRAMES * source->channels);
    uint64_t frames = 0;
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
        if (source->frames > 0) {
            int percent = static_cast<int>(frames >= source->frames ? 100 : frames * 100 / source->frames);
            if (percent != reported) {
                reported = percent;
                printf("progress %.2f\n", percent / 100.0);
                fflush(stdout);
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

int decode(const std::string& path, const std::string& entry)
{
    Source source;
    std::string why;
    if (!source_open(path, &source, &why))
        return refuse(EXIT_UNDECODABLE, why);
    std::string temp = entry + "." + std::to_string(qzd_pid()) + ".part";
    FILE* file = qzd_create(temp);
    if (file == nullptr) {
        source_close(&source);
        return refuse(EXIT_CACHE, "cannot create " + temp + ": " + strerror(errno));
    }
    uint64_t limit = cache_limit_bytes();
    int code = 0;
    bool ok = decode_into(&source, path, file, limit, &why, &code);
    source_close(&source);
    if (fclose(file) != 0 && ok) {
        ok = false;
        why = "cannot write the decoded file of " + path + ": " + strerror(errno);
        code = EXIT_CACHE;
    }
    if (ok && !qzd_rename_over(temp, entry)) {
        ok = false;
        why = "cannot rename " + temp + " to " + entry;
        code = EXIT_CACHE;
    }
    if (!ok) {
        qzd_remove(temp);
        return refuse(code, why);
    }
    cache_evict(folder_of(entry), name_of(entry), limit);
    return 0;
}

const char USAGE[] =
    "usage: qzmusic-decode SOURCE ENTRY\n"
    "       qzmusic-decode --info SOURCE\n"
    "Decodes an Ogg Vorbis, Opus, FLAC or MP3 file into a 16-bit WAVE, or tells its format.\n";

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args = qzd_arguments(argc, argv);
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (args.size() == 3 && args[1] == "--info")
        return info(args[2]);
    if (args.size() == 3 && args[1].compare(0, 2, "--") != 0)
        return decode(args[1], args[2]);
    fputs(USAGE, stderr);
    return EXIT_USAGE;
}
