/*
 * Writes a 16-bit PCM WAVE in three calls sharing one WaveOut: wave_begin writes the whole header
 * with both sizes set for zero data, wave_write appends little-endian samples and counts
 * dataBytes, and wave_end seeks back to patch the RIFF size at offset 4 and the data size in the
 * header's last four bytes. Calls must come in that order.
 */
#include "wave_out.h"

#include <cstring>
#include <vector>

namespace {

void put16(std::vector<unsigned char>* b, uint32_t v)
{
    b->push_back(static_cast<unsigned char>(v));
    b->push_back(static_cast<unsigned char>(v >> 8));
}

// The low half goes first, so the four bytes are little-endian.
void put32(std::vector<unsigned char>* b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void put_tag(std::vector<unsigned char>* b, const char* tag)
{
    b->insert(b->end(), tag, tag + 4);
}

const uint16_t FORMAT_PCM = 1;
const uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The rest of KSDATAFORMAT_SUBTYPE_PCM after its first two bytes (the tag).
const unsigned char PCM_SUBTYPE_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                            0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::vector<unsigned char> header(uint32_t rate, uint32_t channels, uint64_t dataBytes)
{
    std::vector<unsigned char> b;
    uint32_t blockAlign = 2 * channels;
    // More than two channels need the extensible record for a device to take
    // them; no speaker positions are claimed (mask 0), since the order is
    // the decoding library's.
    bool extensible = channels > 2;
    uint32_t fmtBytes = extensible ? 40 : 16;
    // 12 (RIFF and WAVE) + 8 (fmt header) + record + 8 (data header): 44 bytes plain, 68
    // extensible.
    uint32_t headerBytes = 12 + 8 + fmtBytes + 8;
    put_tag(&b, "RIFF");
    put32(&b, static_cast<uint32_t>(headerBytes - 8 + dataBytes));
    put_tag(&b, "WAVE");
    put_tag(&b, "fmt ");
    put32(&b, fmtBytes);
    put16(&b, extensible ? FORMAT_EXTENSIBLE : FORMAT_PCM);
    put16(&b, channels);
    put32(&b, rate);
    // Bytes a second: 44100 Hz stereo gives 44100 × 4 = 176400.
    put32(&b, rate * blockAlign);
    put16(&b, blockAlign);
    put16(&b, 16);
    if (extensible) {
        // 22 extension bytes: valid bits (2), channel mask (4) and the 16-byte subtype.
        put16(&b, 22);
        put16(&b, 16);
        put32(&b, 0);
        put16(&b, FORMAT_PCM);
        b.insert(b.end(), PCM_SUBTYPE_TAIL, PCM_SUBTYPE_TAIL + sizeof PCM_SUBTYPE_TAIL);
    }
    put_tag(&b, "data");
    // Truncated to 32 bits; the caller keeps the data under WAVE_MAX_DATA.
    put32(&b, static_cast<uint32_t>(dataBytes));
    return b;
}

}  // namespace

bool wave_begin(WaveOut* out, FILE* file, uint32_t rate, uint32_t channels)
{
    out->file = file;
    out->channels = channels;
    out->dataBytes = 0;
    std::vector<unsigned char> h = header(rate, channels, 0);
    // Kept so that wave_end can find the data size field, whichever record size was chosen.
    out->headerBytes = static_cast<uint32_t>(h.size());
    return fwrite(h.data(), 1, h.size(), file) == h.size();
}

bool wave_write(WaveOut* out, const int16_t* samples, uint64_t frames)
{
    // 4096 stereo frames give 8192 samples, written as 16384 bytes.
    size_t count = static_cast<size_t>(frames * out->channels);
    // WAVE is little-endian; so is every machine this runs on, but the
    // bytes are laid out explicitly all the same.
    std::vector<unsigned char> bytes(count * 2);
    for (size_t i = 0; i < count; i++) {
        // The unsigned cast keeps the two's-complement bits, so -1 is written as FF FF.
        uint16_t s = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<unsigned char>(s);
        bytes[2 * i + 1] = static_cast<unsigned char>(s >> 8);
    }
    if (fwrite(bytes.data(), 1, bytes.size(), out->file) != bytes.size())
        return false;
    out->dataBytes += bytes.size();
    return true;
}

bool wave_end(WaveOut* out)
{
    unsigned char sizes[4];
    // Same sum as in header: 44-byte header and 1000 data bytes give 1036.
    uint32_t riff = static_cast<uint32_t>(out->headerBytes - 8 + out->dataBytes);
    uint32_t data = static_cast<uint32_t>(out->dataBytes);
    for (int i = 0; i < 4; i++)
        sizes[i] = static_cast<unsigned char>(riff >> (8 * i));
    if (fseek(out->file, 4, SEEK_SET) != 0 || fwrite(sizes, 1, 4, out->file) != 4)
        return false;
    for (int i = 0; i < 4; i++)
        sizes[i] = static_cast<unsigned char>(data >> (8 * i));
    // The data size is the header's last four bytes. The file position is left just after it, not
    // at the end of the file.
    return fseek(out->file, static_cast<long>(out->headerBytes - 4), SEEK_SET) == 0 &&
           fwrite(sizes, 1, 4, out->file) == 4;
}
