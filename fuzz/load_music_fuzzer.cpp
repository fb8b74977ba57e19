// Fuzzes the wave loader through its real path: every input is written to a
// file on a tmpfs and handed to load_music by name. Each outcome is checked
// against a plain reference walk of the same bytes, and against the host
// library's check of the file, which reads only its headers; then the
// loaded data is run through fill at several volumes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control/attach.h"
#include "playback/fill.h"
#include "playback/state.h"
#include "qzhost_internal.h"
#include "wave/load_music.h"

namespace {

std::string s_dir;
std::string s_path;
MusicCtl s_ctl;
alignas(16) BYTE s_buffers[NUM_BUFS][BUF_SIZE];

// What the loader must produce for a file, worked out with 64-bit offsets
// so that nothing here can wrap.
struct Expected {
    bool ok;
    size_t pcmOffset;
    uint32_t pcmLen;
    BYTE wfx[sizeof(WaveFormat)];
};

uint32_t u32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

Expected reference(const uint8_t* data, size_t size)
{
    Expected e = {};
    if (size < MIN_WAVE_SIZE || u32(data) != 0x46464952u || u32(data + 8) != 0x45564157u)
        return e;
    bool haveFmt = false, haveData = false;
    uint64_t fmtAt = 0, fmtLen = 0;
    for (uint64_t h = 12; h + 8 <= size;) {
        uint32_t id = u32(data + h);
        uint64_t len = u32(data + h + 4);
        uint64_t body = h + 8;
        if (len > size - body)
            len = size - body;
        if (id == 0x20746D66u) {
            haveFmt = true;
            fmtAt = body;
            fmtLen = len;
        } else if (id == 0x61746164u) {
            haveData = true;
            e.pcmOffset = body;
            e.pcmLen = static_cast<uint32_t>(len);
        }
        h = body + len + (len & 1);
    }
    if (!haveFmt || !haveData)
        return e;
    // The record is copied byte for byte; cbSize is made to count only the
    // extension bytes kept, which a body shorter than the record lacks.
    uint64_t record = fmtLen < 18 ? fmtLen : 18;
    memcpy(e.wfx, data + fmtAt, record);
    uint32_t cb = 0;
    if (fmtLen >= 18) {
        cb = e.wfx[16] | e.wfx[17] << 8;
        if (cb > fmtLen - 18)
            cb = static_cast<uint32_t>(fmtLen - 18);
        if (cb > WFX_EXTRA_MAX)
            cb = WFX_EXTRA_MAX;
        memcpy(e.wfx + 18, data + fmtAt + 18, cb);
    }
    e.wfx[16] = cb & 0xFF;
    e.wfx[17] = cb >> 8;
    uint32_t align = e.wfx[12] | e.wfx[13] << 8;
    if (align != 0)
        e.pcmLen -= e.pcmLen % align;
    e.ok = e.pcmLen != 0;
    return e;
}

void fail(const char* what)
{
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

void check(bool condition, const char* what)
{
    if (!condition)
        fail(what);
}

bool write_input(const uint8_t* data, size_t size)
{
    int fd = open(s_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

// Whether a descriptor of this process still refers to the input file. The
// sanitizer runtime keeps pipes of its own open once it has symbolized a
// stack, so descriptors are judged by what they name, not by their number.
bool input_left_open()
{
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        fail("cannot list /proc/self/fd");
    bool found = false;
    while (dirent* entry = readdir(fds)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (s_path == target) {
            fprintf(stderr, "descriptor %s is open on %s\n", entry->d_name, target);
            found = true;
        }
    }
    closedir(fds);
    return found;
}

// Plays a few buffers at each volume; the read position must stay inside
// the data after every fill, and each buffer must hold the whole blocks
// that fit into it, starting on a block (filled up only when no block fits).
void run_fill()
{
    const DWORD align = g_wfx.wfx.nBlockAlign;
    const bool filledUp = align <= 1 || align > BUF_SIZE;
    static const int32_t VOLUMES[] = {-1, 0, 1, 32768, 65535, 65536, 0x7FFFFFFF};
    for (int i = 0; i < NUM_BUFS; i++)
        g_buf[i] = s_buffers[i];
    g_pos = 0;
    for (int32_t volume : VOLUMES) {
        s_ctl.volume.store(volume, std::memory_order_relaxed);
        for (int i = 0; i < 2; i++) {
            fill(i);
            check(g_pos < g_pcmLen, "g_pos stays below g_pcmLen");
            const DWORD length = g_hdr[i].dwBufferLength;
            check(filledUp ? length == BUF_SIZE : length % align == 0 && length > BUF_SIZE - align,
                  "fill gives the buffer the whole blocks that fit");
            check(filledUp || g_pos % align == 0, "the next buffer starts on a block");
        }
    }
    for (int i = 0; i < NUM_BUFS; i++)
        g_buf[i] = nullptr;
}

// A bounded run ends through exit(): the input file and its directory go
// with it. A run that finds a fault leaves them, beside its artifact.
void remove_scratch()
{
    unlink(s_path.c_str());
    rmdir(s_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* base = getenv("TMPDIR");
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode))
        base = "/dev/shm";
    std::string dir = std::string(base ? base : "/tmp") + "/qzmusic-fuzz-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr)
        fail("cannot make a temporary directory");
    s_dir = dir;
    s_path = dir + "/input.wav";
    atexit(remove_scratch);
    s_ctl.magic.store(CTL_MAGIC);
    g_ctl = &s_ctl;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!write_input(data, size))
        fail("cannot write the input file");
    Expected e = reference(data, size);
    qzhost_wave wave;
    bool checked = qzhost_check_wave(s_path.c_str(), &wave, nullptr, 0);
    bool ok = load_music(s_path.c_str());
    check(!input_left_open(), "the input file is not left open");
    check(ok == e.ok, "accepts exactly the usable files");
    check(checked == ok, "the host's check accepts exactly what the loader accepts");
    if (!ok) {
        check(g_file == nullptr && g_pcm == nullptr && g_pcmLen == 0, "a failed load holds nothing");
        return 0;
    }
    check(g_file != nullptr, "the image is held");
    check(memcmp(g_file, data, size) == 0, "the image holds the file's bytes");
    check(g_pcm >= g_file && g_pcm < g_file + size, "g_pcm lies inside the image");
    check(g_pcmLen != 0, "g_pcmLen is not 0");
    check(g_pcmLen <= static_cast<size_t>(g_file + size - g_pcm), "the data ends inside the image");
    check(g_wfx.wfx.nBlockAlign == 0 || g_pcmLen % g_wfx.wfx.nBlockAlign == 0, "whole blocks");
    check(g_wfx.wfx.cbSize <= WFX_EXTRA_MAX, "cbSize counts at most the kept extension");
    check(static_cast<size_t>(g_pcm - g_file) == e.pcmOffset, "the last data chunk is played");
    check(g_pcmLen == e.pcmLen, "the data length is cut and trimmed");
    // The check walks the file's headers and seeks over its data; the
    // loader walks the image it read whole. Both must find the same.
    check(wave.dataBytes == g_pcmLen && wave.formatTag == g_wfx.wfx.wFormatTag &&
              wave.channels == g_wfx.wfx.nChannels && wave.samplesPerSec == g_wfx.wfx.nSamplesPerSec &&
              wave.avgBytesPerSec == g_wfx.wfx.nAvgBytesPerSec && wave.blockAlign == g_wfx.wfx.nBlockAlign &&
              wave.bitsPerSample == g_wfx.wfx.wBitsPerSample && wave.extensionSize == g_wfx.wfx.cbSize,
          "the host's check describes what the loader took");
    check(memcmp(&g_wfx, e.wfx, sizeof(WAVEFORMATEX) + g_wfx.wfx.cbSize) == 0,
          "the format is the last fmt chunk's, announcing no more than it holds");
    run_fill();
    stop_music();
    check(g_file == nullptr && g_pcm == nullptr && g_pcmLen == 0, "stop releases the image");
    return 0;
}
