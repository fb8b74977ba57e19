#include "source.h"

#include "os.h"

#include <sndfile.h>

namespace {

// The four formats, by libsndfile's major type and subtype. Anything else
// libsndfile would open (it guesses from the content) is not decoded here:
// a WAVE plays as it is, and every other format is outside what the host
// promises.
const char* format_name(int format)
{
    int major = format & SF_FORMAT_TYPEMASK, sub = format & SF_FORMAT_SUBMASK;
    if (major == SF_FORMAT_OGG && sub == SF_FORMAT_VORBIS)
        return "Ogg Vorbis";
    if (major == SF_FORMAT_OGG && sub == SF_FORMAT_OPUS)
        return "Opus";
    if (major == SF_FORMAT_FLAC)
        return "FLAC";
    if (major == SF_FORMAT_MPEG && sub == SF_FORMAT_MPEG_LAYER_III)
        return "MP3";
    return nullptr;
}

// Opus always plays at 48 kHz, the rate its codec works at, whatever rate
// the encoder was given.
const int OPUS_RATE = 48000;

}  // namespace

bool source_open(const std::string& path, Source* source, std::string* why)
{
    SF_INFO info = {};
    SNDFILE* file = qzd_sf_open(path, &info);
    if (file == nullptr) {
        // The file was opened by the host just before: whatever libsndfile
        // says, it is there but can't be read as music.
        *why = path + ": damaged or not music (the decoding library says: " + sf_strerror(nullptr) + ")";
        return false;
    }
    const char* name = format_name(info.format);
    if (name == nullptr) {
        sf_close(file);
        *why = path + ": not a format qzmusic decodes";
        return false;
    }
    if (info.format == (SF_FORMAT_OGG | SF_FORMAT_OPUS) && info.samplerate != OPUS_RATE) {
        double rate = OPUS_RATE;
        sf_command(file, SFC_SET_ORIGINAL_SAMPLERATE, &rate, sizeof rate);
        sf_command(file, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
    }
    if (info.channels <= 0 || info.samplerate <= 0) {
        sf_close(file);
        *why = path + ": damaged (no channels or no rate)";
        return false;
    }
    source->file = file;
    source->format = name;
    source->rate = static_cast<uint32_t>(info.samplerate);
    source->channels = static_cast<uint32_t>(info.channels);
    // libsndfile's "unknown" is its largest count.
    source->frames = info.frames > 0 && info.frames < SF_COUNT_MAX ? static_cast<uint64_t>(info.frames) : 0;
    return true;
}

void source_close(Source* source)
{
    if (source->file != nullptr)
        sf_close(source->file);
    source->file = nullptr;
}
