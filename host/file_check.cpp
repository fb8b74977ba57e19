// qzhost_check_file: a file as play will take it. A WAVE is read by the
// player's own chunk walk; any other format is asked of the decoder's --info
// in its own process, so that no compressed file is parsed in the game's.
#include "qzmusic/qzhost.h"

#include "decode.h"
#include "decoder_run.h"
#include "failure.h"
#include "qzhost_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// snprintf truncates to `size` and always terminates the copy when size is nonzero, so the
// record's fixed fields never overflow.
void copy_text(char* out, size_t size, const std::string& text)
{
    snprintf(out, size, "%s", text.c_str());
}

// Fills the record from the player's own chunk walk. Frames are data bytes over block size, e.g.
// 176400 bytes at blockAlign 4 give 44100 frames, and seconds are data bytes over the byte rate. A
// zero divisor leaves 0 rather than dividing.
bool check_wave(const char* path, qzhost_file_info* info, char* err, size_t errSize)
{
    qzhost_wave wave;
    if (!qzhost_check_wave(path, &wave, err, errSize))
        return false;
    copy_text(info->format, sizeof info->format, "WAVE");
    info->sampleRate = wave.samplesPerSec;
    info->channels = wave.channels;
    info->bitsPerSample = wave.bitsPerSample;
    info->decoded = 0;
    info->frames = wave.blockAlign != 0 ? wave.dataBytes / wave.blockAlign : 0;
    info->seconds = wave.avgBytesPerSec != 0 ? static_cast<double>(wave.dataBytes) / wave.avgBytesPerSec : 0.0;
    qzhost_describe_wave(&wave, info->description, sizeof info->description);
    copy_text(info->warning, sizeof info->warning, wave.warning);
    return true;
}

// The value of `key=` among the decoder's lines.
std::string field(const std::string& output, const char* key)
{
    std::string prefix = std::string(key) + "=";
    size_t at = output.find(prefix);
    // Only a match at the output's start or right after a newline counts, so a longer key ending
    // in the same text, like `samplerate=` when looking for `rate=`, is skipped.
    while (at != std::string::npos && at != 0 && output[at - 1] != '\n')
        at = output.find(prefix, at + 1);
    if (at == std::string::npos)
        return std::string();
    // The value runs to the line's end, or to the output's end on the last line.
    size_t start = at + prefix.size(), end = output.find('\n', start);
    std::string value = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A carriage return left by CRLF line ends is dropped.
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    return value;
}

// The decoder's last nonempty line, used as the reason for a failed run.
std::string last_line(const std::string& output)
{
    std::string text = output;
    // Trailing line breaks go first, so "bad file\n\n" gives "bad file"; text with no newline is
    // returned whole.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    size_t newline = text.find_last_of('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

bool check_decoded(const char* path, QzFormat format, qzhost_file_info* info, char* err, size_t errSize)
{
    char player[4096];
    // Without a player, null makes the decoder be looked for beside the running program.
    bool havePlayer = qzhost_default_player(player, sizeof player, nullptr, 0);
    std::string output, why;
    int code = 0;
    if (!qz_decoder_run(havePlayer ? player : nullptr, {"--info", path}, &output, &code, &why))
        return fail(err, errSize, "cannot check %s: %s", path, why.c_str());
    // A nonzero exit takes the decoder's last line as the whole message, or a message built from
    // the exit code when it wrote nothing.
    if (code != 0) {
        std::string reason = last_line(output);
        if (reason.empty())
            reason = std::string(path) + ": the decoder ended with code " + std::to_string(code);
        return fail(err, errSize, "%s", reason.c_str());
    }
    std::string name = field(output, "format");
    // The decoder's reported format must equal the sniffed one; an empty field reads as "nothing".
    if (name != qz_format_name(format))
        return fail(err, errSize, "%s: looks like %s but decodes as %s", path, qz_format_name(format),
                    name.empty() ? "nothing" : name.c_str());
    copy_text(info->format, sizeof info->format, name);
    // Missing or non-numeric fields parse as 0.
    info->sampleRate = static_cast<uint32_t>(strtoul(field(output, "rate").c_str(), nullptr, 10));
    info->channels = static_cast<uint32_t>(strtoul(field(output, "channels").c_str(), nullptr, 10));
    // Decoded files are recorded as 16 bits per sample and flagged as decoded.
    info->bitsPerSample = 16;
    info->decoded = 1;
    info->frames = strtoull(field(output, "frames").c_str(), nullptr, 10);
    // For example, 441000 frames at 44100 Hz give 10.0 seconds; a zero rate leaves 0.
    info->seconds = info->sampleRate != 0 ? static_cast<double>(info->frames) / info->sampleRate : 0.0;
    std::string channels = info->channels == 1   ? "mono"
                           : info->channels == 2 ? "stereo"
                                                 : std::to_string(info->channels) + " channels";
    char loop[64] = "";
    // With no frame count the loop length is left out of the description.
    if (info->frames != 0)
        snprintf(loop, sizeof loop, ", %.2f s loop", info->seconds);
    snprintf(info->description, sizeof info->description, "%s, %lu Hz, %s%s", name.c_str(),
             static_cast<unsigned long>(info->sampleRate), channels.c_str(), loop);
    info->warning[0] = '\0';
    return true;
}

}  // namespace

bool qzhost_check_file(const char* path, qzhost_file_info* info, char* err, size_t errSize)
{
    if (path == nullptr || info == nullptr)
        return fail(err, errSize, "no file or no record to fill");
    // Clearing first means every field the chosen check does not set reads as zero, including
    // after a failure.
    memset(info, 0, sizeof *info);
    QzFormat format;
    if (!qz_sniff_format(path, &format, err, errSize))
        return false;
    if (format == QZ_FORMAT_WAVE)
        return check_wave(path, info, err, errSize);
    // Every format other than WAVE goes through the decoder's process.
    return check_decoded(path, format, info, err, errSize);
}
