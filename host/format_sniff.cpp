// Telling the five formats apart by their first bytes, whatever the file's
// name: the only part of a compressed file the game's process reads.
#include "decode.h"

#include "failure.h"
#include "host_files.h"

#include <cstring>

namespace {

// Enough for an Ogg page header with its whole segment table and the start
// of its first packet, and for an MP3's first frame header after its tag.
const size_t HEAD_BYTES = 512;

bool starts(const unsigned char* data, size_t size, const char* magic)
{
    size_t n = strlen(magic);
    return size >= n && memcmp(data, magic, n) == 0;
}

// An MPEG audio frame header of layer III: the sync, a known version, layer
// bits 01, a bit-rate index that is neither free nor invalid and a known
// sampling rate.
bool mp3_frame(const unsigned char* p, size_t size)
{
    if (size < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
        return false;
    int version = (p[1] >> 3) & 3, layer = (p[1] >> 1) & 3;
    int bitrate = p[2] >> 4, rate = (p[2] >> 2) & 3;
    return version != 1 && layer == 1 && bitrate != 0 && bitrate != 15 && rate != 3;
}

QzFormat ogg_format(const unsigned char* data, size_t size)
{
    // The first page holds the stream's first header packet whole.
    const size_t PAGE_HEADER = 27;
    if (size < PAGE_HEADER)
        return QZ_FORMAT_UNKNOWN;
    size_t packet = PAGE_HEADER + data[26];
    if (packet >= size)
        return QZ_FORMAT_UNKNOWN;
    if (starts(data + packet, size - packet, "\x01vorbis"))
        return QZ_FORMAT_VORBIS;
    if (starts(data + packet, size - packet, "OpusHead"))
        return QZ_FORMAT_OPUS;
    return QZ_FORMAT_UNKNOWN;
}

// An ID3v2 tag's whole length, header included.
size_t id3_length(const unsigned char* p)
{
    size_t body = (static_cast<size_t>(p[6] & 0x7F) << 21) | (static_cast<size_t>(p[7] & 0x7F) << 14) |
                  (static_cast<size_t>(p[8] & 0x7F) << 7) | static_cast<size_t>(p[9] & 0x7F);
    bool footer = (p[5] & 0x10) != 0;
    return 10 + body + (footer ? 10 : 0);
}

QzFormat sniff(FILE* file)
{
    unsigned char head[HEAD_BYTES];
    size_t size = fread(head, 1, sizeof head, file);
    if (starts(head, size, "RIFF") && size >= 12 && memcmp(head + 8, "WAVE", 4) == 0)
        return QZ_FORMAT_WAVE;
    if (starts(head, size, "OggS"))
        return ogg_format(head, size);
    if (starts(head, size, "fLaC"))
        return QZ_FORMAT_FLAC;
    if (mp3_frame(head, size))
        return QZ_FORMAT_MP3;
    // A tag may stand before FLAC's or MP3's own start.
    if (size >= 10 && starts(head, size, "ID3")) {
        size_t skip = id3_length(head);
        if (fseek(file, static_cast<long>(skip), SEEK_SET) != 0)
            return QZ_FORMAT_UNKNOWN;
        size = fread(head, 1, 4, file);
        if (starts(head, size, "fLaC"))
            return QZ_FORMAT_FLAC;
        if (mp3_frame(head, size))
            return QZ_FORMAT_MP3;
    }
    return QZ_FORMAT_UNKNOWN;
}

}  // namespace

const char* qz_format_name(QzFormat format)
{
    switch (format) {
    case QZ_FORMAT_WAVE:
        return "WAVE";
    case QZ_FORMAT_VORBIS:
        return "Ogg Vorbis";
    case QZ_FORMAT_OPUS:
        return "Opus";
    case QZ_FORMAT_FLAC:
        return "FLAC";
    case QZ_FORMAT_MP3:
        return "MP3";
    case QZ_FORMAT_UNKNOWN:
        break;
    }
    return "unknown";
}

bool qz_sniff_format(const char* path, QzFormat* format, char* err, size_t errSize)
{
    std::string why;
    FILE* file = qz_open_source(path, &why);
    if (file == nullptr)
        return fail(err, errSize, "%s: %s", path, why.c_str());
    *format = sniff(file);
    fclose(file);
    if (*format == QZ_FORMAT_UNKNOWN)
        return fail(err, errSize, "%s: not a format qzmusic plays (WAVE, Ogg Vorbis, Opus, FLAC or MP3)", path);
    return true;
}
