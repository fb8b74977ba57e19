// A decode in the decoder's process, as the session and qzhost_prepare see
// it: started, polled for its progress and its end, or ended early.
#include "decode.h"

#include "decode_process.h"
#include "decoder_run.h"
#include "failure.h"
#include "host_files.h"

#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <climits>

#include "system_dir.h"
#endif

// One decode seen from the game's side: the child process, the text it has written so far, and
// what poll reports. The fields from fraction on are set by qz_decode_start before the spawn, and
// result is filled only when state leaves QZ_DECODE_RUNNING.
struct QzDecode {
    DecoderProcess process;
    std::string source;
    std::string entry;
    std::string output;  // what the decoder wrote, not yet taken as lines
    std::string reason;  // its last line other than progress
    double fraction;
    // The decoder_clock_ms time at start, against which qz_decode_poll measures DECODE_LIMIT_MS.
    uint64_t started;
    QzDecodeState state;
    // The entry's path when done, the reason when failed; qz_decode_poll hands it out only then.
    std::string result;
};

namespace {

// No decode of any music a game ships takes this long; one that does is
// stuck on a hostile file and is ended.
const uint64_t DECODE_LIMIT_MS = 300000;

#ifdef _WIN32
const char DECODER[] = "qzmusic-decode.exe";
const char PLAYER[] = "qzmusic.exe";
#else
const char DECODER[] = "qzmusic-decode";
const char PLAYER[] = "qzmusic";
#endif

// The running program's folder with its trailing separator, or empty when the path has none, so
// that PLAYER is then a bare name.
std::string own_folder()
{
    std::string path = qz_running_program();
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Takes the complete lines of the decoder's output: progress lines set the
// fraction, any other is its reason.
void take_lines(QzDecode* d)
{
    // Each pass takes one line ending in '\n'; text after the last newline stays in output for the
    // next call. For "progress 0.5\nbad", fraction becomes 0.5 and output keeps "bad".
    size_t start = 0, end;
    while ((end = d->output.find('\n', start)) != std::string::npos) {
        std::string line = d->output.substr(start, end - start);
        // Drops the '\r' of a CRLF ending, so that "progress " lines and reasons read the same on
        // every platform.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A "progress " line that strtod cannot read sets the fraction to 0.
        if (line.compare(0, 9, "progress ") == 0)
            d->fraction = strtod(line.c_str() + 9, nullptr);
        else if (!line.empty())
            d->reason = line;
        start = end + 1;
    }
    d->output.erase(0, start);
}

void finish(QzDecode* d)
{
    // A last line with no newline is ended here, so that its text still counts as the reason.
    if (!d->output.empty()) {
        d->output += '\n';
        take_lines(d);
    }
    const DecoderProcess& p = d->process;
    // With an exit status, success means code 0 and no signal; with none (the child reaped
    // elsewhere), it means the decoder printed no reason line.
    bool succeeded = p.exitKnown ? p.exitCode == 0 && p.signal == 0 : d->reason.empty();
    // Success also needs the entry on disk, which is there only once the decoder has renamed its
    // whole file into it.
    if (succeeded && qz_is_file(d->entry)) {
        d->state = QZ_DECODE_DONE;
        d->result = d->entry;
        d->fraction = 1.0;
        return;
    }
    d->state = QZ_DECODE_FAILED;
    if (!d->reason.empty())
        d->result = d->reason;
    else if (p.signal != 0)
        d->result = "the decoder of " + d->source + " was killed by signal " + std::to_string(p.signal);
    else
        d->result = "the decoder of " + d->source + " ended with code " + std::to_string(p.exitCode);
}

// The temporary name removed when a decode is ended early: the entry, the decoder's pid, then
// ".part".
std::string temp_of(const QzDecode* d)
{
    return d->entry + "." + std::to_string(d->process.pid) + ".part";
}

}  // namespace

bool qz_decoder_path(const char* player, std::string* decoder, std::string* why)
{
    std::string program = player != nullptr ? player : own_folder() + PLAYER;
#ifdef _WIN32
    size_t slash = program.find_last_of("/\\");
    *decoder = (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + DECODER;
#else
    char real[PATH_MAX], folder[PATH_MAX];
    // realpath follows links, so the decoder is looked for in the folder that qz_library_dir_of
    // derives from the real player, not from a link to it.
    if (realpath(program.c_str(), real) == nullptr || !qz_library_dir_of(real, folder, sizeof folder)) {
        *why = "no player at " + program + " to find the decoder by";
        return false;
    }
    *decoder = std::string(folder) + "/" + DECODER;
#endif
    if (!qz_is_file(*decoder)) {
        *why = "no decoder at " + *decoder;
        return false;
    }
    return true;
}

// Runs the decoder to its end on the caller's thread, reading its output in 100 ms steps for at
// most DECODE_LIMIT_MS, and kills it past that.
bool qz_decoder_run(const char* player, const std::vector<std::string>& args, std::string* output, int* code,
                    std::string* why)
{
    std::string decoder;
    DecoderProcess process;
    if (!qz_decoder_path(player, &decoder, why) || !decoder_spawn(decoder, args, &process, why))
        return false;
    uint64_t deadline = decoder_clock_ms() + DECODE_LIMIT_MS;
    while (!process.ended && decoder_clock_ms() < deadline)
        decoder_read(&process, 100, output);
    if (!process.ended) {
        decoder_kill(&process);
        decoder_close(&process);
        *why = "the decoder did not answer within " + std::to_string(DECODE_LIMIT_MS / 1000) + " s";
        return false;
    }
    decoder_close(&process);
    *code = process.exitKnown ? (process.signal != 0 ? 128 + process.signal : process.exitCode) : 0;
    return true;
}

QzDecode* qz_decode_start(const char* player, const char* source, const std::string& entry, char* err,
                          size_t errSize)
{
    std::string decoder, why;
    // The decoder is found before anything is allocated, so a missing one leaves nothing to free.
    if (!qz_decoder_path(player, &decoder, &why)) {
        fail(err, errSize, "cannot decode %s: %s", source, why.c_str());
        return nullptr;
    }
    QzDecode* d = new QzDecode();
    d->source = source;
    d->entry = entry;
    d->fraction = 0.0;
    d->state = QZ_DECODE_RUNNING;
    d->started = decoder_clock_ms();
    if (!decoder_spawn(decoder, {source, entry}, &d->process, &why)) {
        fail(err, errSize, "cannot decode %s: %s", source, why.c_str());
        delete d;
        return nullptr;
    }
    return d;
}

QzDecodeState qz_decode_poll(QzDecode* d, uint32_t waitMs, double* fraction, std::string* result)
{
    if (d->state == QZ_DECODE_RUNNING) {
        decoder_read(&d->process, waitMs, &d->output);
        take_lines(d);
        if (d->process.ended) {
            finish(d);
        } else if (decoder_clock_ms() - d->started > DECODE_LIMIT_MS) {
            decoder_kill(&d->process);
            qz_remove_file(temp_of(d));
            d->state = QZ_DECODE_FAILED;
            d->result = d->source + ": decoding took longer than " + std::to_string(DECODE_LIMIT_MS / 1000) + " s";
        }
    }
    if (fraction != nullptr)
        *fraction = d->fraction;
    // While the decode runs, result is left as the caller had it.
    if (result != nullptr && d->state != QZ_DECODE_RUNNING)
        *result = d->result;
    return d->state;
}

void qz_decode_free(QzDecode* d)
{
    if (d == nullptr)
        return;
    // A decode still running is killed and its partial file removed; the handles are closed in
    // every case.
    if (!d->process.ended) {
        decoder_kill(&d->process);
        qz_remove_file(temp_of(d));
    }
    decoder_close(&d->process);
    delete d;
}
