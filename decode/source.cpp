#include "source.h"

#include "os.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// libsndfile reads a file it opens itself with a system call per read, and
// for MP3 that is two small reads a frame (a header, then the frame). Read
// through a stdio stream with a large buffer instead, the decoder makes a
// few dozen reads for a 3 MB file instead of some 14 000.
const size_t READ_BUFFER_BYTES = 256 * 1024;

FILE* stream_of(void* user)
{
    return static_cast<FILE*>(user);
}

sf_count_t stream_length(void* user)
{
    FILE* stream = stream_of(user);
    int64_t at = qzd_seek(stream, 0, SEEK_CUR);
    int64_t end = qzd_seek(stream, 0, SEEK_END);
    if (at < 0 || end < 0 || qzd_seek(stream, at, SEEK_SET) < 0)
        return -1;
    return end;
}

sf_count_t stream_seek(sf_count_t offset, int whence, void* user)
{
    return qzd_seek(stream_of(user), offset, whence);
}

sf_count_t stream_read(void* out, sf_count_t count, void* user)
{
    return static_cast<sf_count_t>(fread(out, 1, static_cast<size_t>(count), stream_of(user)));
}

sf_count_t stream_write(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t stream_tell(void* user)
{
    return qzd_seek(stream_of(user), 0, SEEK_CUR);
}

// The buffer is freed only after the stream that used it is closed.
void stream_close(FILE* stream, char* buffer)
{
    if (stream != nullptr)
        fclose(stream);
    free(buffer);
}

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
    FILE* stream = qzd_open_read(path);
    if (stream == nullptr) {
        *why = "cannot read " + path + ": " + strerror(errno);
        return false;
    }
    // The buffer is given: with none, the C library picks its own size.
    char* buffer = static_cast<char*>(malloc(READ_BUFFER_BYTES));
    if (buffer != nullptr)
        setvbuf(stream, buffer, _IOFBF, READ_BUFFER_BYTES);
    SF_VIRTUAL_IO io = {stream_length, stream_seek, stream_read, stream_write, stream_tell};
    SF_INFO info = {};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, stream);
    if (file == nullptr) {
        // The file was opened by the host just before: whatever libsndfile
        // says, it is there but can't be read as music.
        *why = path + ": damaged or not music (the decoding library says: " + sf_strerror(nullptr) + ")";
        stream_close(stream, buffer);
        return false;
    }
    if (!source_adopt(file, &info, path, source, why)) {
        stream_close(stream, buffer);
        return false;
    }
    source->stream = stream;
    source->streamBuffer = buffer;
    return true;
}

bool source_adopt(SNDFILE* file, void* opened, const std::string& path, Source* source, std::string* why)
{
    SF_INFO& info = *static_cast<SF_INFO*>(opened);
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
    source->stream = nullptr;
    source->streamBuffer = nullptr;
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
    stream_close(source->stream, source->streamBuffer);
    source->file = nullptr;
    source->stream = nullptr;
    source->streamBuffer = nullptr;
}
