/*
 * Shared helpers for the wave output suites: binding the seven entry points by name, building
 * WAVEFORMATEX records with an optional extensible tail, parsing captured RIFF/WAVE files,
 * generating distinct byte patterns, handling temporary directories and thread counts, and
 * replaying the player's prepare, write, unprepare cycle. Binding goes through one lookup
 * callback, so dlopen here and the platform loader elsewhere share take_entry_points.
 * play_like_player ties the rest together: it fills buffers with fill_pattern and returns every
 * byte it queued, which tests compare against the data chunk that read_wav extracts.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <ftw.h>
#include <iterator>

namespace {

// Reads a little-endian 32-bit value, as RIFF stores sizes, whatever the host byte order.
uint32_t get32(const BYTE* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

template <typename F>
void take(const std::function<void*(const char*)>& lookup, const char* name, F* out)
{
    // A missing symbol fails the test without aborting it; the null pointer is still stored.
    void* sym = lookup(name);
    EXPECT_NE(sym, nullptr) << name;
    *out = reinterpret_cast<F>(sym);
}

}  // namespace

WaveOutApi take_entry_points(const std::function<void*(const char*)>& lookup)
{
    WaveOutApi api = {};
    take(lookup, "waveOutOpen", &api.open);
    take(lookup, "waveOutClose", &api.close);
    take(lookup, "waveOutReset", &api.reset);
    take(lookup, "waveOutPrepareHeader", &api.prepare);
    take(lookup, "waveOutUnprepareHeader", &api.unprepare);
    take(lookup, "waveOutWrite", &api.write);
    take(lookup, "waveOutSetVolume", &api.setVolume);
    return api;
}

WaveOutApi bind_library(const char* path)
{
    WaveOutApi api = {};
    // RTLD_NOW resolves every symbol at load, so an unresolved dependency fails here rather than
    // on a later call.
    void* lib = dlopen(path, RTLD_NOW);
    EXPECT_NE(lib, nullptr) << dlerror();
    // On failure the value-initialised api, with every pointer null, is returned.
    if (!lib)
        return api;
    return take_entry_points([lib](const char* name) { return dlsym(lib, name); });
}

FormatRecord pcm_format(WORD tag, WORD channels, DWORD rate, WORD bits)
{
    FormatRecord f = {};
    f.wfx.wFormatTag = tag;
    f.wfx.nChannels = channels;
    f.wfx.nSamplesPerSec = rate;
    f.wfx.wBitsPerSample = bits;
    // Block align is whole bytes per frame: 2 channels × 16 bits / 8 = 4, so 44100 Hz gives 176400
    // bytes per second. Bit depths that are not byte multiples truncate, e.g. 12-bit stereo gives
    // 3. cbSize stays 0 from the zero initialisation.
    f.wfx.nBlockAlign = WORD(channels * bits / 8);
    f.wfx.nAvgBytesPerSec = rate * f.wfx.nBlockAlign;
    return f;
}

FormatRecord extensible_format(bool isFloat, WORD channels, DWORD rate, WORD bits, WORD validBits, DWORD mask)
{
    FormatRecord f = pcm_format(WAVE_FORMAT_EXTENSIBLE, channels, rate, bits);
    // cbSize 22 announces the extension bytes held in ext, making the whole record 40 bytes.
    f.wfx.cbSize = 22;
    static const BYTE tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // validBits and mask are copied in host byte order into ext[0..1] and ext[2..5]; ext[6..7]
    // take the subformat's first two bytes (1 for integer, 3 for float) and ext[8..21] the fixed
    // tail.
    memcpy(f.ext, &validBits, 2);
    memcpy(f.ext + 2, &mask, 4);
    f.ext[6] = isFloat ? 3 : 1;
    f.ext[7] = 0;
    memcpy(f.ext + 8, tail, sizeof tail);
    return f;
}

WavFile read_wav(const std::string& path, bool growing)
{
    WavFile w = {false, "", {}, {}, {}};
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as empty and is reported as lacking the header.
    std::vector<BYTE> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0) {
        w.problem = "no RIFF/WAVE header";
        return w;
    }
    // The RIFF size excludes the 8-byte id and size field, so a 100-byte file announces 92.
    size_t announced = size_t(get32(&b[4])) + 8;
    // A growing file is cut to the announced size; any other mismatch, larger or smaller, fails.
    if (growing && announced < b.size())
        b.resize(announced);
    if (announced != b.size()) {
        w.problem = "RIFF size " + std::to_string(get32(&b[4])) + " for a file of " + std::to_string(b.size());
        return w;
    }
    bool haveFmt = false, haveData = false;
    size_t at = 12;
    while (at + 8 <= b.size()) {
        uint32_t size = get32(&b[at + 4]);
        // A chunk size beyond the buffer fails here rather than reading past the end.
        if (at + 8 + size > b.size()) {
            w.problem = "chunk past the end";
            return w;
        }
        std::vector<BYTE> body(b.begin() + long(at + 8), b.begin() + long(at + 8 + size));
        // Unknown chunks are skipped, and a repeated fmt, fact or data chunk replaces the earlier
        // body.
        if (memcmp(&b[at], "fmt ", 4) == 0) {
            w.fmt = body;
            haveFmt = true;
        } else if (memcmp(&b[at], "fact", 4) == 0) {
            w.fact = body;
        } else if (memcmp(&b[at], "data", 4) == 0) {
            w.data = body;
            haveData = true;
        }
        // Odd-sized chunks carry one pad byte, so a 3-byte body advances 12 bytes.
        at += 8 + size + (size & 1);
    }
    // Fewer than 8 bytes left over end the loop without forming a chunk header, and count as
    // trailing.
    if (at != b.size()) {
        w.problem = "trailing bytes";
        return w;
    }
    w.wellFormed = haveFmt && haveData;
    if (!w.wellFormed)
        w.problem = "fmt or data chunk missing";
    return w;
}

void fill_pattern(std::vector<BYTE>& out, size_t bytes, unsigned seed)
{
    // Each seed starts a different xorshift state; bytes are appended, so `out` keeps whatever it
    // held before.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out.push_back(BYTE(x));
    }
}

std::string make_temp_dir()
{
    char name[] = "/tmp/qzwaveout.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the name must be a writable array; on failure an
    // empty string follows the failed expectation.
    const char* dir = mkdtemp(name);
    EXPECT_NE(dir, nullptr);
    return dir ? dir : "";
}

void remove_tree(const std::string& dir)
{
    // FTW_DEPTH visits a directory's contents before the directory itself, so remove() finds each
    // directory empty; FTW_PHYS removes symlinks instead of following them. The first failing
    // remove stops the walk.
    nftw(
        dir.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        // Skips every name starting with a dot, including . and .. and hidden files; a directory
        // that does not open yields an empty list.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    // Sorted, so numbered capture files come out in name order.
    std::sort(names.begin(), names.end());
    return names;
}

int thread_count()
{
    // On Linux each thread of the process has one entry under /proc/self/task.
    return int(list_dir("/proc/self/task").size());
}

std::vector<BYTE> play_like_player(const WaveOutApi& api, HWAVEOUT hwo, size_t queued, size_t bufferSize,
                                   size_t total, const std::function<void()>& wait)
{
    std::vector<std::vector<BYTE>> bufs(queued, std::vector<BYTE>(bufferSize));
    std::vector<WAVEHDR> hdr(queued);
    std::vector<BYTE> written;
    size_t next = 0;
    // Each fill takes the running counter as seed, so every buffer differs, and `written` records
    // the bytes in queue order.
    auto fill = [&](size_t i) {
        std::vector<BYTE> piece;
        fill_pattern(piece, bufferSize, unsigned(next++));
        memcpy(bufs[i].data(), piece.data(), bufferSize);
        written.insert(written.end(), piece.begin(), piece.end());
        hdr[i].dwBufferLength = DWORD(bufferSize);
    };
    api.setVolume(hwo, 0xFFFFFFFFu);
    for (size_t i = 0; i < queued; ++i) {
        memset(&hdr[i], 0, sizeof(WAVEHDR));
        hdr[i].lpData = reinterpret_cast<LPSTR>(bufs[i].data());
        fill(i);
        EXPECT_EQ(api.prepare(hwo, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(api.write(hwo, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    size_t back = 0;
    while (back < total) {
        wait();
        for (size_t i = 0; i < queued; ++i) {
            // The library updates dwFlags while the header is queued, so it is read atomically
            // with acquire ordering before the buffer is touched.
            DWORD flags = __atomic_load_n(&hdr[i].dwFlags, __ATOMIC_ACQUIRE);
            // A header unprepared after the last refill has no PREPARED bit, so it is not counted
            // twice.
            if (!(flags & WHDR_DONE) || !(flags & WHDR_PREPARED))
                continue;
            EXPECT_EQ(flags & WHDR_INQUEUE, 0u);
            ++back;
            EXPECT_EQ(api.unprepare(hwo, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            EXPECT_EQ(hdr[i].dwFlags & WHDR_PREPARED, 0u);
            // Once `total` buffers were filled, returning ones are only unprepared, and the loop
            // runs until all `total` came back.
            if (next == total)
                continue;
            fill(i);
            EXPECT_EQ(api.prepare(hwo, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
            EXPECT_EQ(api.write(hwo, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        }
    }
    // Reset hands back anything still queued; headers still prepared are then unprepared before
    // close.
    EXPECT_EQ(api.reset(hwo), MMSYSERR_NOERROR);
    for (size_t i = 0; i < queued; ++i)
        if (hdr[i].dwFlags & WHDR_PREPARED)
            api.unprepare(hwo, &hdr[i], sizeof(WAVEHDR));
    EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);
    return written;
}
