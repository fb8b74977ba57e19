// libsndfile decodes whole WAVE files, so the decoder shows it one: a
// virtual file whose header states the caller's format and a data chunk as
// long as a WAVE file can announce, whose data are served one block at a
// time as the device consumes them. One stream is kept open across blocks:
// it costs one header parse per stream rather than per block, and GSM 6.10
// is only decoded right with the filter state of the blocks before.
#include "decoder.h"
#include "little_endian.h"

#include <cstdlib>
#include <cstring>
#include <sndfile.h>

namespace {

const size_t HEADER_MAX = 12 + 8 + 18 + 4 + 4 * 7 + 8;
// Kept below 2 GiB, which any reader takes for a chunk size, and to fewer
// than 2^31 frames, which libsndfile counts in an int for IMA ADPCM.
const sf_count_t DATA_MAX = 0x7FFF0000;
const sf_count_t FRAMES_MAX = 0x7FFFFFFF;
const BYTE IMA_MAX_STEP = 88;
const BYTE MS_ADPCM_PREDICTORS = 7;

}  // namespace

struct Decoder {
    WaveFormat format;
    BYTE header[HEADER_MAX];
    sf_count_t headerLen;
    sf_count_t dataLen;
    SNDFILE* file;        // null until the first good block, and after a restart
    sf_count_t blockAt;   // where the block being served sits in the virtual file
    sf_count_t position;  // libsndfile's read position in it
    sf_count_t blocksLeft;
    const BYTE* block;
};

namespace {

sf_count_t file_length(void* user)
{
    Decoder* d = static_cast<Decoder*>(user);
    return d->headerLen + d->dataLen;
}

sf_count_t seek(sf_count_t offset, int whence, void* user)
{
    Decoder* d = static_cast<Decoder*>(user);
    if (whence == SEEK_CUR)
        offset += d->position;
    else if (whence == SEEK_END)
        offset += file_length(user);
    if (offset < 0)
        return -1;
    d->position = offset;
    return offset;
}

// Serves the header, and the current block where libsndfile reads it;
// anywhere else the file has nothing to read yet.
sf_count_t read(void* ptr, sf_count_t count, void* user)
{
    Decoder* d = static_cast<Decoder*>(user);
    const BYTE* from = nullptr;
    sf_count_t left = 0;
    if (d->position < d->headerLen) {
        from = d->header + d->position;
        left = d->headerLen - d->position;
    } else if (d->block && d->position >= d->blockAt && d->position < d->blockAt + d->format.blockAlign) {
        from = d->block + (d->position - d->blockAt);
        left = d->blockAt + d->format.blockAlign - d->position;
    }
    if (count > left)
        count = left;
    if (count > 0) {
        memcpy(ptr, from, size_t(count));
        d->position += count;
    }
    return count > 0 ? count : 0;
}

sf_count_t write(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t tell(void* user)
{
    return static_cast<Decoder*>(user)->position;
}

SF_VIRTUAL_IO VIRTUAL_FILE = {file_length, seek, read, write, tell};

// The fmt chunk as libsndfile reads it: the caller's record, with just the
// extension that the codec defines.
void write_header(Decoder* d)
{
    const WaveFormat& f = d->format;
    WORD extra = f.encoding == WAVE_FORMAT_MS_ADPCM ? 4 + 4 * MS_ADPCM_PREDICTORS : 2;
    BYTE* h = d->header;
    uint32_t fmtLen = 18 + extra;
    d->headerLen = 12 + 8 + fmtLen + 8;
    sf_count_t blocks = DATA_MAX / f.blockAlign;
    if (blocks > FRAMES_MAX / f.samplesPerBlock)
        blocks = FRAMES_MAX / f.samplesPerBlock;
    d->dataLen = blocks * f.blockAlign;
    memcpy(h, "RIFF", 4);
    put32(h + 4, uint32_t(d->headerLen - 8 + d->dataLen));
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, fmtLen);
    put16(h + 20, f.encoding);
    put16(h + 22, f.channels);
    put32(h + 24, f.rate);
    put32(h + 28, f.byteRate);
    put16(h + 32, f.blockAlign);
    put16(h + 34, f.containerBits);
    put16(h + 36, extra);
    memcpy(h + 38, f.extra, extra);
    BYTE* data = h + 20 + fmtLen;
    memcpy(data, "data", 4);
    put32(data + 4, uint32_t(d->dataLen));
}

// The block headers hold table indices that the codec only ever writes in
// range: a block with one out of range is damaged, and is not decoded.
bool block_ok(const WaveFormat& f, const BYTE* block)
{
    for (WORD c = 0; c < f.channels; ++c) {
        if (f.encoding == WAVE_FORMAT_MS_ADPCM && block[c] >= MS_ADPCM_PREDICTORS)
            return false;
        if (f.encoding == WAVE_FORMAT_IMA_ADPCM && block[4 * c + 2] > IMA_MAX_STEP)
            return false;
    }
    return true;
}

// Opens the stream on `block`, which libsndfile reads while it opens.
bool start(Decoder* d)
{
    d->position = 0;
    d->blockAt = d->headerLen;
    d->blocksLeft = d->dataLen / d->format.blockAlign;
    SF_INFO info = {};
    d->file = sf_open_virtual(&VIRTUAL_FILE, SFM_READ, &info, d);
    return d->file != nullptr;
}

}  // namespace

Decoder* decoder_open(const WaveFormat* format)
{
    Decoder* d = static_cast<Decoder*>(calloc(1, sizeof(Decoder)));
    if (!d)
        return nullptr;
    d->format = *format;
    write_header(d);
    return d;
}

void decoder_close(Decoder* d)
{
    decoder_restart(d);
    free(d);
}

void decoder_restart(Decoder* d)
{
    if (d->file)
        sf_close(d->file);
    d->file = nullptr;
}

void decoder_decode(Decoder* d, const BYTE* block, int16_t* frames)
{
    sf_count_t count = d->format.samplesPerBlock;
    sf_count_t got = 0;
    if (block_ok(d->format, block)) {
        d->block = block;
        if (d->file) {
            d->blockAt += d->format.blockAlign;
            got = sf_readf_short(d->file, frames, count);
        } else if (start(d)) {
            got = sf_readf_short(d->file, frames, count);
        }
        d->block = nullptr;
        // libsndfile gave up on the block: the stream is no longer in step
        // with the blocks, so the next one starts a new one.
        if (got != count) {
            got = 0;
            decoder_restart(d);
        }
        // A stream at the end of what its header announces starts afresh
        // on the next block.
        if (d->file && --d->blocksLeft == 0)
            decoder_restart(d);
    }
    memset(frames + got * d->format.channels, 0, size_t(count - got) * d->format.channels * sizeof(int16_t));
}
