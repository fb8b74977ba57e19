/*
 * Builds test music and reads back what decoders make of it. A generated signal is written as a
 * PCM WAVE with a 44-byte header, then encoded and reference-decoded by external tools run through
 * the shell. The WAVE output of either decoder is read back into a Pcm for sample-by-sample
 * comparison. TempFolder gives each test a folder under /tmp, and files_in lists what a decode
 * left there.
 */
#include "fixtures.h"

#include "decoder_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

TempFolder::TempFolder()
{
    // mkdtemp fills in the XXXXXX in place and returns the buffer; `path` copies it before the
    // array goes out of scope.
    char pattern[] = "/tmp/qzdecode-XXXXXX";
    path = mkdtemp(pattern);
}

TempFolder::~TempFolder()
{
    // Write permission is restored first because a test can make a folder read-only, which would
    // stop rm from deleting inside it.
    run("chmod -R u+w '" + path + "' && rm -rf '" + path + "'");
}

// A folder that cannot be opened yields an empty list; "." and ".." are skipped along with every
// other name that begins with a dot.
std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Pcm test_signal(uint32_t rate, uint32_t channels, size_t frames, uint32_t bits)
{
    Pcm pcm;
    pcm.rate = rate;
    pcm.channels = channels;
    pcm.bits = bits;
    // The full scale is the largest positive sample at the chosen width. The summed peak is at
    // most 0.45 + 0.2 + 0.05 = 0.7 of it, so no sample clips.
    double full = bits == 24 ? 8388607.0 : 32767.0;
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; i++) {
        double t = static_cast<double>(i) / rate;
        for (uint32_t c = 0; c < channels; c++) {
            noise = noise * 1664525u + 1013904223u;
            // The tone's factor starts at 220 times the channel number plus one and grows with t.
            // The pitch keeps rising, so no stretch repeats and the channels differ.
            double glide = 220.0 * (c + 1) * (1.0 + t / 4.0);
            double v = 0.45 * sin(2 * M_PI * glide * t) + 0.2 * sin(2 * M_PI * 3150.0 * t + c) +
                       0.05 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
            pcm.samples.push_back(static_cast<int32_t>(lround(v * full)));
        }
    }
    return pcm;
}

// Appends the low `bytes` bytes of v, least significant first.
static void put(std::string* b, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        b->push_back(static_cast<char>(v >> (8 * i)));
}

void write_wave(const std::string& path, const Pcm& pcm)
{
    uint32_t width = pcm.bits / 8, block = width * pcm.channels;
    uint32_t data = static_cast<uint32_t>(pcm.samples.size() * width);
    std::string b = "RIFF";
    // The RIFF size of 36 + data counts "WAVE", the 24-byte fmt chunk and the 8-byte data header.
    // For example, stereo 16-bit at 44100 gives a block of 4 and a byte rate of 176400. Negative
    // samples keep their low bytes, so a 24-bit -1 is written as FF FF FF.
    put(&b, 36 + data, 4);
    b += "WAVEfmt ";
    put(&b, 16, 4);
    put(&b, 1, 2);
    put(&b, pcm.channels, 2);
    put(&b, pcm.rate, 4);
    put(&b, pcm.rate * block, 4);
    put(&b, block, 2);
    put(&b, pcm.bits, 2);
    b += "data";
    put(&b, data, 4);
    for (int32_t s : pcm.samples)
        put(&b, static_cast<uint32_t>(s), static_cast<int>(width));
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

// Reads a little-endian value `bytes` long.
static uint32_t get(const unsigned char* p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; i--)
        v = (v << 8) | p[i];
    return v;
}

bool read_wave(const std::string& path, Pcm* pcm)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::vector<unsigned char> b;
    unsigned char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        b.insert(b.end(), chunk, chunk + n);
    fclose(f);
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    // Each chunk is an 8-byte header and a body padded to even length, so a 3-byte body advances
    // by 8 + 3 + 1 = 12. A data chunk counts only after a 16- or 24-bit fmt chunk; otherwise it is
    // skipped, and the walk ends false.
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = get(&b[at + 4], 4);
        const unsigned char* body = &b[at + 8];
        if (memcmp(&b[at], "fmt ", 4) == 0 && size >= 16) {
            pcm->channels = get(body + 2, 2);
            pcm->rate = get(body + 4, 4);
            pcm->bits = get(body + 14, 2);
            haveFormat = pcm->bits == 16 || pcm->bits == 24;
        } else if (memcmp(&b[at], "data", 4) == 0 && haveFormat) {
            // The data size is clamped to the bytes actually in the file, and a trailing partial
            // sample is dropped.
            size_t width = pcm->bits / 8, count = std::min<size_t>(size, b.size() - at - 8) / width;
            pcm->samples.resize(count);
            for (size_t i = 0; i < count; i++) {
                uint32_t v = get(body + i * width, static_cast<int>(width));
                // Shifting left and then right sign-extends the sample: for 24 bits the shift is
                // 8, so 0xFFFFFF becomes -1.
                int shift = 32 - static_cast<int>(pcm->bits);
                pcm->samples[i] = static_cast<int32_t>(v << shift) >> shift;
            }
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

int run(const std::string& command)
{
    // A command ended by a signal, rather than by exiting, gives -1.
    int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* codec_name(Codec codec)
{
    switch (codec) {
    case CODEC_VORBIS:
        return "Ogg Vorbis";
    case CODEC_OPUS:
        return "Opus";
    case CODEC_FLAC:
        return "FLAC";
    case CODEC_MP3:
    case CODEC_MP3_NO_TAG:
        return "MP3";
    }
    return "?";
}

bool encode(Codec codec, const std::string& wave, const std::string& out)
{
    // Paths are wrapped in single quotes so that spaces in them survive the shell.
    std::string in = "'" + wave + "'", to = "'" + out + "'";
    switch (codec) {
    case CODEC_VORBIS:
        return run("oggenc -Q -o " + to + " " + in) == 0;
    case CODEC_OPUS:
        return run("opusenc --quiet " + in + " " + to) == 0;
    case CODEC_FLAC:
        return run("flac -s -f -o " + to + " " + in) == 0;
    case CODEC_MP3:
        return run("lame --quiet " + in + " " + to) == 0;
    case CODEC_MP3_NO_TAG:
        // lame's -t leaves out the header that records the encoder's delay and padding.
        return run("lame --quiet -t " + in + " " + to) == 0;
    }
    return false;
}

bool reference_decode(Codec codec, const std::string& in, const std::string& wave)
{
    std::string from = "'" + in + "'", to = "'" + wave + "'";
    switch (codec) {
    case CODEC_VORBIS:
        return run("oggdec -Q -o " + to + " " + from) == 0;
    case CODEC_OPUS:
        return run("opusdec --quiet --no-dither --rate 48000 " + from + " " + to) == 0;
    case CODEC_FLAC:
        return run("flac -s -d -f -o " + to + " " + from) == 0;
    case CODEC_MP3:
    case CODEC_MP3_NO_TAG:
        return run("mpg123 -q -w " + to + " " + from) == 0;
    }
    return false;
}

// Compares only up to the shorter length; callers check that the sizes are equal first.
int32_t max_difference(const std::vector<int32_t>& a, const std::vector<int32_t>& b)
{
    int32_t worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Returns an empty string when no decoder path is found for the build's player.
std::string decoder_program()
{
    std::string path, why;
    return qz_decoder_path(QZ_PLAYER, &path, &why) ? path : std::string();
}
