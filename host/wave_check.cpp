// Checking a WAVE file before it is sent to the player, which reports
// nothing: the same read and chunk walk as the player's loader, then the
// format compared with what a sound device is known to accept.
#include "qzhost_internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "wave_read.h"

// Format tags; the Windows headers keep the last two out of the plain set.
#define TAG_PCM 0x0001
#define TAG_MS_ADPCM 0x0002
#define TAG_FLOAT 0x0003
#define TAG_ALAW 0x0006
#define TAG_MULAW 0x0007
#define TAG_IMA_ADPCM 0x0011
#define TAG_GSM610 0x0031
#define TAG_EXTENSIBLE 0xFFFE

// The extension of the extensible format: valid bits, channel mask, then
// the sub-format identifier, whose first two bytes are a plain format tag.
#define EXT_SIZE 22
#define EXT_VALID_BITS 0
#define EXT_SUB_FORMAT 6
static const BYTE SUB_FORMAT_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The Linux wave output library's limits. A Windows driver, or the wave
// mapper's conversions, may take more; a format beyond them is only warned
// about, never refused.
#define MIN_RATE 8000u
#define MAX_RATE 192000u
#define MAX_CHANNELS 8u

// What the Linux library's decoders follow of the compressed formats: their
// extension starts with the samples per block; MS ADPCM's goes on with the
// seven standard predictor pairs, the only ones its decoder knows, and a
// block must hold at least that many samples a channel; GSM 6.10 is mono
// in blocks of 65 bytes and 320 samples.
#define ADPCM_MAX_CHANNELS 2u
#define MS_ADPCM_COEFS 7u
#define GSM_BLOCK 65u
#define GSM_SAMPLES 320u
static const short MS_ADPCM_COEF[MS_ADPCM_COEFS][2] = {{256, 0},  {512, -256}, {0, 0},    {192, 64},
                                                        {240, 0}, {460, -208}, {392, -232}};

static const char* fault_text(WaveFault fault)
{
    switch (fault) {
    case WAVE_CANNOT_OPEN:
        return "cannot open it";
    case WAVE_CANNOT_READ:
        return "cannot read it";
    case WAVE_NO_MEMORY:
        return "not enough memory to read it whole";
    case WAVE_TOO_SHORT:
        return "too short for a WAVE file (fewer than 44 bytes)";
    case WAVE_TOO_LARGE:
        return "4 GiB or more, too large for the player";
    case WAVE_NOT_RIFF_WAVE:
        return "not a RIFF/WAVE file";
    case WAVE_NO_FORMAT:
        return "no format chunk";
    case WAVE_NO_DATA:
        return "no data chunk";
    case WAVE_NO_WHOLE_BLOCK:
        return "no whole sample block in its data chunk";
    case WAVE_USABLE:
        break;
    }
    return "unusable";
}

// Why the loader could not open `path`, found out again from the file system:
// its open reports no reason.
static std::string open_failure(const char* path)
{
    struct stat status;
    if (stat(path, &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return "no such file";
        return errno == EACCES ? "permission denied" : std::string("cannot open it: ") + strerror(errno);
    }
    if (S_ISDIR(status.st_mode))
        return "is a directory";
    if (!S_ISREG(status.st_mode))
        return "not a regular file";
    FILE* f = fopen(path, "rb");
    if (f == nullptr)
        return errno == EACCES ? "permission denied" : std::string("cannot open it: ") + strerror(errno);
    fclose(f);
    return "cannot open it";
}

static uint16_t get16(const BYTE* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

static bool is_float(const qzhost_wave* w)
{
    if (w->formatTag == TAG_EXTENSIBLE)
        return w->standardSubFormat && w->subFormatTag == TAG_FLOAT;
    return w->formatTag == TAG_FLOAT;
}

static bool is_coded(uint16_t tag)
{
    return tag == TAG_MS_ADPCM || tag == TAG_IMA_ADPCM || tag == TAG_GSM610;
}

// Plain PCM, float, or either of them in the extensible record.
static bool is_linear(const qzhost_wave* w)
{
    switch (w->formatTag) {
    case TAG_PCM:
    case TAG_FLOAT:
        return true;
    case TAG_EXTENSIBLE:
        return w->extensionSize >= EXT_SIZE && w->standardSubFormat &&
               (w->subFormatTag == TAG_PCM || w->subFormatTag == TAG_FLOAT);
    }
    return false;
}

// 8-bit A-law and mu-law, which the Linux library plays as they are and
// Windows' wave mapper decodes.
static bool is_companded(const qzhost_wave* w)
{
    return w->formatTag == TAG_ALAW || w->formatTag == TAG_MULAW;
}

static void add_reason(std::string* reasons, const char* format, ...) __attribute__((format(printf, 2, 3)));

static void add_reason(std::string* reasons, const char* format, ...)
{
    char text[128];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!reasons->empty())
        *reasons += "; ";
    *reasons += text;
}

// The reasons a device may refuse the format: what the Linux wave output
// library refuses, and, as Windows' drivers promise more than two channels
// or more than 16 bits only through the extensible record, those without it.
// Samples a block of `align` bytes holds, or 0 when it can't hold its
// header: 7 bytes a channel with two samples in them for MS ADPCM; 4 with
// one for IMA ADPCM, whose data then come in runs of 4 bytes a channel.
static unsigned adpcm_samples(uint16_t tag, unsigned channels, unsigned align)
{
    if (tag == TAG_MS_ADPCM)
        return align < 7 * channels ? 0 : 2 + (align - 7 * channels) * 2 / channels;
    if (align < 4 * channels || (align - 4 * channels) % (4 * channels) != 0)
        return 0;
    return 1 + (align - 4 * channels) * 2 / channels;
}

static std::string coded_reasons(const qzhost_wave* w, const BYTE* extra)
{
    std::string r;
    if (w->samplesPerSec < MIN_RATE || w->samplesPerSec > MAX_RATE)
        add_reason(&r, "%lu Hz", static_cast<unsigned long>(w->samplesPerSec));
    if (w->extensionSize < 2) {
        add_reason(&r, "no samples per block in its %u extension bytes", w->extensionSize);
        return r;
    }
    unsigned perBlock = get16(extra);
    if (w->formatTag == TAG_GSM610) {
        if (w->channels != 1 || w->bitsPerSample != 0 || w->blockAlign != GSM_BLOCK || perBlock != GSM_SAMPLES)
            add_reason(&r, "GSM 6.10 other than mono in %u-byte blocks of %u samples", GSM_BLOCK, GSM_SAMPLES);
        return r;
    }
    if (w->channels < 1 || w->channels > ADPCM_MAX_CHANNELS || w->bitsPerSample != 4) {
        add_reason(&r, "ADPCM in %u channels of %u bits", w->channels, w->bitsPerSample);
        return r;
    }
    unsigned samples = adpcm_samples(w->formatTag, w->channels, w->blockAlign);
    if (samples == 0 || samples != perBlock) {
        add_reason(&r, "%u samples per block in %u-byte blocks", perBlock, w->blockAlign);
        return r;
    }
    if (w->formatTag != TAG_MS_ADPCM)
        return r;
    if (samples < MS_ADPCM_COEFS * w->channels)
        add_reason(&r, "%u samples per block, fewer than %u a channel", samples, MS_ADPCM_COEFS);
    bool standard = w->extensionSize >= 4 + 4 * MS_ADPCM_COEFS && get16(extra + 2) == MS_ADPCM_COEFS;
    for (unsigned i = 0; standard && i < MS_ADPCM_COEFS; ++i)
        standard = static_cast<short>(get16(extra + 4 + 4 * i)) == MS_ADPCM_COEF[i][0] &&
                   static_cast<short>(get16(extra + 6 + 4 * i)) == MS_ADPCM_COEF[i][1];
    if (!standard)
        add_reason(&r, "predictors other than the 7 standard ones");
    return r;
}

static std::string refusal_reasons(const qzhost_wave* w, const BYTE* extra)
{
    if (is_coded(w->formatTag))
        return coded_reasons(w, extra);
    std::string r;
    if (!is_linear(w) && !is_companded(w)) {
        if (w->formatTag != TAG_EXTENSIBLE)
            add_reason(&r, "format tag 0x%04X is not PCM", w->formatTag);
        else if (w->extensionSize < EXT_SIZE)
            add_reason(&r, "extensible format with %u of its %u extension bytes", w->extensionSize, EXT_SIZE);
        else
            add_reason(&r, "extensible format whose sub-format is neither PCM nor float");
        return r;
    }
    unsigned bits = w->bitsPerSample;
    if (is_companded(w) ? bits != 8 : is_float(w) ? bits != 32 && bits != 64 : bits != 8 && bits != 16 && bits != 24 && bits != 32)
        add_reason(&r, "%u-bit %s samples", bits,
                   is_companded(w) ? "A-law or mu-law" : is_float(w) ? "float" : "integer");
    if (w->validBits > bits)
        add_reason(&r, "%u valid bits in %u-bit samples", w->validBits, bits);
    if (w->channels < 1 || w->channels > MAX_CHANNELS)
        add_reason(&r, "%u channels", w->channels);
    if (w->formatTag == TAG_PCM && w->channels > 2)
        add_reason(&r, "%u channels without the extensible format", w->channels);
    if (w->formatTag == TAG_PCM && bits > 16)
        add_reason(&r, "%u-bit samples without the extensible format", bits);
    if (w->samplesPerSec < MIN_RATE || w->samplesPerSec > MAX_RATE)
        add_reason(&r, "%lu Hz", static_cast<unsigned long>(w->samplesPerSec));
    if (w->blockAlign != w->channels * bits / 8)
        add_reason(&r, "%u-byte blocks for %u channels of %u bits", w->blockAlign, w->channels, bits);
    else if (w->avgBytesPerSec != static_cast<uint64_t>(w->samplesPerSec) * w->blockAlign)
        add_reason(&r, "%lu bytes per second at %lu Hz", static_cast<unsigned long>(w->avgBytesPerSec),
                   static_cast<unsigned long>(w->samplesPerSec));
    return r;
}

static void describe_format(const WaveFormat& format, const ChunkWalk& walk, qzhost_wave* w)
{
    memset(w, 0, sizeof *w);
    w->formatTag = format.wfx.wFormatTag;
    w->channels = format.wfx.nChannels;
    w->samplesPerSec = format.wfx.nSamplesPerSec;
    w->avgBytesPerSec = format.wfx.nAvgBytesPerSec;
    w->blockAlign = format.wfx.nBlockAlign;
    w->bitsPerSample = format.wfx.wBitsPerSample;
    w->extensionSize = format.wfx.cbSize;
    w->dataBytes = walk.dataLen;
    if (w->formatTag == TAG_EXTENSIBLE && w->extensionSize >= EXT_SIZE) {
        w->validBits = get16(format.extra + EXT_VALID_BITS);
        w->subFormatTag = get16(format.extra + EXT_SUB_FORMAT);
        w->standardSubFormat =
            memcmp(format.extra + EXT_SUB_FORMAT + 2, SUB_FORMAT_TAIL, sizeof SUB_FORMAT_TAIL) == 0;
    }
    if (is_coded(w->formatTag) && w->extensionSize >= 2)
        w->samplesPerBlock = get16(format.extra);
    std::string warning;
    std::string reasons = refusal_reasons(w, format.extra);
    if (!reasons.empty())
        warning = "the sound device may refuse this format: " + reasons;
    // The loader plays what the file holds; a short file is often a cut copy.
    if (walk.dataDeclared > walk.dataHeld) {
        char cut[96];
        snprintf(cut, sizeof cut, "data chunk declares %lu bytes, the file holds %lu",
                 static_cast<unsigned long>(walk.dataDeclared), static_cast<unsigned long>(walk.dataHeld));
        warning += (warning.empty() ? "" : "; ") + std::string(cut);
    }
    snprintf(w->warning, sizeof w->warning, "%s", warning.c_str());
}

bool qzhost_check_wave(const char* path, qzhost_wave* wave, char* err, size_t errSize)
{
    ChunkWalk walk;
    WaveFormat format;
    WaveFault fault = read_wave_headers(path, &walk, &format);
    if (fault != WAVE_USABLE) {
        if (err != nullptr && errSize > 0) {
            std::string reason = fault == WAVE_CANNOT_OPEN ? open_failure(path) : fault_text(fault);
            snprintf(err, errSize, "%s: %s", path, reason.c_str());
        }
        return false;
    }
    if (wave != nullptr)
        describe_format(format, walk, wave);
    return true;
}

// What the samples are: the coded formats by name, linear ones by size.
static std::string sample_kind(const qzhost_wave* w)
{
    char text[64];
    switch (w->formatTag) {
    case TAG_MS_ADPCM:
        return "MS ADPCM";
    case TAG_IMA_ADPCM:
        return "IMA ADPCM";
    case TAG_GSM610:
        return "GSM 6.10";
    case TAG_ALAW:
        return "A-law";
    case TAG_MULAW:
        return "mu-law";
    }
    if (!is_linear(w)) {
        snprintf(text, sizeof text, w->formatTag == TAG_EXTENSIBLE ? "extensible format" : "format tag 0x%04X",
                 w->formatTag);
        return text;
    }
    if (w->bitsPerSample == 0)
        return is_float(w) ? "float of no sample size" : "PCM of no sample size";
    snprintf(text, sizeof text, "%u-bit%s", w->bitsPerSample, is_float(w) ? " float" : "");
    return text;
}

static std::string channel_count(unsigned channels)
{
    if (channels == 1)
        return "mono";
    if (channels == 2)
        return "stereo";
    return channels == 0 ? "no channels" : std::to_string(channels) + " channels";
}

void qzhost_describe_wave(const qzhost_wave* wave, char* buffer, size_t size)
{
    // How long one loop lasts: whole frames for linear and companded
    // samples; blocks times the samples each decodes to for the coded
    // formats; else the record's own byte rate.
    double seconds = -1;
    uint64_t frameBytes = static_cast<uint64_t>(wave->samplesPerSec) * wave->blockAlign;
    if ((is_linear(wave) || is_companded(wave)) && frameBytes != 0)
        seconds = static_cast<double>(wave->dataBytes) / frameBytes;
    else if (wave->samplesPerBlock != 0 && wave->blockAlign != 0 && wave->samplesPerSec != 0)
        seconds = static_cast<double>(wave->dataBytes / wave->blockAlign) * wave->samplesPerBlock /
                  wave->samplesPerSec;
    else if (wave->avgBytesPerSec != 0)
        seconds = static_cast<double>(wave->dataBytes) / wave->avgBytesPerSec;
    char length[48];
    if (seconds >= 0)
        snprintf(length, sizeof length, "%.2f s", seconds);
    else
        snprintf(length, sizeof length, "%lu bytes", static_cast<unsigned long>(wave->dataBytes));
    std::string kind = sample_kind(wave);
    std::string rate = std::to_string(wave->samplesPerSec) + " Hz";
    // Linear samples read "44100 Hz, 16-bit"; a named coding comes first.
    bool named = !is_linear(wave) || wave->bitsPerSample == 0;
    snprintf(buffer, size, "%s, %s, %s, %s loop", (named ? kind : rate).c_str(), (named ? rate : kind).c_str(),
             channel_count(wave->channels).c_str(), length);
}
