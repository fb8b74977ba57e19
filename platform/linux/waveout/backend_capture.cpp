// Writes what the device would play into DIR/NNNN.wav, one file per open.
// The header's sizes are brought up to date after every buffer, so a reader
// finds a well-formed file at any moment.
#include "backend.h"
#include "format.h"
#include "last_error.h"
#include "little_endian.h"
#include "pacing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Capture {
    int fd;
    bool paced;
    Pacer pacer;
    uint32_t fmtSize;
    uint32_t factOffset;  // 0 when there is no fact chunk
    uint32_t dataOffset;
    WORD blockAlign;
    WORD samplesPerBlock;
    // As last written: RIFF, fmt, fact and data headers.
    BYTE header[12 + 8 + 18 + MAX_FORMAT_EXTRA + 12 + 8];
    uint64_t dataBytes;
    bool full;       // the RIFF size field can't describe more
    bool failed;     // a write failed: keep time, stop writing
    size_t written;  // bytes of the current piece already in the file, waiting for their time
};

const unsigned MAX_TRIES = 1000;

// A write past the process's file-size limit (RLIMIT_FSIZE) would end the
// whole process with SIGXFSZ: such a write is refused here instead, and
// fails like any other.
bool within_size_limit(uint64_t end)
{
    rlimit limit;
    return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || end <= limit.rlim_cur;
}

bool write_all(int fd, const void* data, size_t bytes, off_t at)
{
    if (!within_size_limit(uint64_t(at) + bytes))
        return false;
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = pwrite(fd, p, bytes, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        at += n;
        bytes -= size_t(n);
    }
    return true;
}

// The fmt chunk's body: the plain 16-byte record for integer PCM, the
// 18-byte one (cbSize 0) for float, A-law and mu-law, the 40-byte extensible
// one when opened as such, and a compressed format's record with the
// caller's extension, so that the file is what the device was handed.
uint32_t fmt_body(const WaveFormat* f, BYTE* out)
{
    uint32_t size = f->extensible ? 40 : f->encoding == WAVE_FORMAT_PCM ? 16 : 18 + uint32_t(f->extraSize);
    WORD tag = f->extensible ? WAVE_FORMAT_EXTENSIBLE : f->encoding;
    put16(out, tag);
    put16(out + 2, f->channels);
    put32(out + 4, f->rate);
    put32(out + 8, f->avgBytesPerSec);
    put16(out + 12, f->blockAlign);
    put16(out + 14, f->containerBits);
    if (size > 16)
        put16(out + 16, size - 18);
    if (f->extensible) {
        put16(out + 18, f->validBits);
        put32(out + 20, f->channelMask);
        sub_format_guid(f->encoding, out + 24);
    }
    memcpy(out + 18, f->extra, f->extraSize);
    return size;
}

// The data are in the file before the sizes announce them, and both sizes
// change in one write of the header, so a reader that takes the file as far
// as its RIFF size announces always finds it whole.
bool update_sizes(Capture* c)
{
    // The RIFF size counts the pad byte that keeps an odd data chunk even.
    put32(c->header + 4, uint32_t(c->dataOffset - 8 + c->dataBytes + (c->dataBytes & 1)));
    put32(c->header + c->dataOffset - 4, uint32_t(c->dataBytes));
    if (c->factOffset)
        put32(c->header + c->factOffset + 8, uint32_t(c->dataBytes / c->blockAlign * c->samplesPerBlock));
    return write_all(c->fd, c->header + 4, c->dataOffset - 4, 4);
}

bool write_header(Capture* c, const WaveFormat* f)
{
    BYTE* header = c->header;
    memcpy(header, "RIFF", 4);
    memcpy(header + 8, "WAVEfmt ", 8);
    c->fmtSize = fmt_body(f, header + 20);
    put32(header + 16, c->fmtSize);
    c->blockAlign = f->blockAlign;
    c->samplesPerBlock = f->samplesPerBlock;
    uint32_t at = 20 + c->fmtSize;
    // Every encoding but integer PCM carries a fact chunk: the number of
    // samples per channel, which a reader can't always work out itself.
    if (f->encoding != WAVE_FORMAT_PCM) {
        c->factOffset = at;
        memcpy(header + at, "fact", 4);
        put32(header + at + 4, 4);
        put32(header + at + 8, 0);
        at += 12;
    }
    BYTE* data = header + at;
    memcpy(data, "data", 4);
    put32(data + 4, 0);
    c->dataOffset = at + 8;
    put32(header + 4, c->dataOffset - 8);
    return write_all(c->fd, header, c->dataOffset, 0);
}

// File numbers are kept as decimal digits, so that numbering goes on for
// as long as names can grow: a directory may hold numbers of any length,
// and the next file is the one after the highest.
struct FileNumber {
    char digits[NAME_MAX + 2];  // without leading zeros; "" is 0
    size_t length;
};

bool above(const FileNumber& a, const char* digits, size_t length)
{
    return length != a.length ? length > a.length : memcmp(digits, a.digits, length) > 0;
}

void increment(FileNumber* n)
{
    size_t i = n->length;
    while (i > 0 && n->digits[i - 1] == '9')
        n->digits[--i] = '0';
    if (i > 0) {
        ++n->digits[i - 1];
        return;
    }
    memmove(n->digits + 1, n->digits, n->length);
    n->digits[0] = '1';
    ++n->length;
}

// The number after the highest NNNN.wav already in `dir`, so that the files
// of one directory sort in the order they were opened.
FileNumber next_number(const char* dir)
{
    FileNumber highest = {"", 0};
    if (DIR* d = opendir(dir)) {
        while (dirent* e = readdir(d)) {
            const char* name = e->d_name;
            size_t digits = strspn(name, "0123456789");
            if (digits == 0 || strcmp(name + digits, ".wav") != 0)
                continue;
            size_t zeros = strspn(name, "0");
            if (above(highest, name + zeros, digits - zeros)) {
                memcpy(highest.digits, name + zeros, digits - zeros);
                highest.length = digits - zeros;
            }
        }
        closedir(d);
    }
    increment(&highest);
    return highest;
}

// Creates the next file of `dir`, numbered with at least four digits; its
// name is left in `path`.
int create_file(const char* dir, char (&path)[PATH_MAX])
{
    if (mkdir(dir, 0777) != 0 && errno != EEXIST)
        return -1;
    FileNumber n = next_number(dir);
    for (unsigned tries = 0; tries < MAX_TRIES; ++tries, increment(&n)) {
        int pad = n.length < 4 ? int(4 - n.length) : 0;
        if (snprintf(path, sizeof path, "%s/%.*s%.*s.wav", dir, pad, "0000", int(n.length), n.digits) >=
            int(sizeof path))
            return -1;
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

MMRESULT open_capture(const char* dir, const WaveFormat* format, void** state, bool paced)
{
    Capture* c = static_cast<Capture*>(calloc(1, sizeof(Capture)));
    if (!c)
        return MMSYSERR_NOMEM;
    c->paced = paced;
    pacer_start(&c->pacer, format->byteRate);
    char path[PATH_MAX];
    c->fd = create_file(dir, path);
    if (c->fd < 0) {
        set_last_error("cannot create a capture file in %s: %s", dir, strerror(errno));
        free(c);
        return MMSYSERR_NODRIVER;
    }
    // On a full disk the file can often be created but not written: an
    // empty file would be no WAVE file, and would take a number.
    if (!write_header(c, format)) {
        close(c->fd);
        set_last_error("cannot write the capture file %s: %s", path, strerror(errno));
        unlink(path);
        free(c);
        return MMSYSERR_NODRIVER;
    }
    *state = c;
    return MMSYSERR_NOERROR;
}

// The directory is made as an open makes it, but no file is taken: the
// numbers stay in the order of the opens that play.
MMRESULT query_capture(const char* dir, const WaveFormat*)
{
    if ((mkdir(dir, 0777) != 0 && errno != EEXIST) || access(dir, W_OK | X_OK) != 0) {
        set_last_error("cannot create a capture file in %s: %s", dir, strerror(errno));
        return MMSYSERR_NODRIVER;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT open_paced(const char* dir, const WaveFormat* format, void** state)
{
    return open_capture(dir, format, state, true);
}

MMRESULT open_fast(const char* dir, const WaveFormat* format, void** state)
{
    return open_capture(dir, format, state, false);
}

void append(Capture* c, const char* data, size_t bytes)
{
    if (c->failed || c->full)
        return;
    uint64_t limit = 0xFFFFFFFFull - (c->dataOffset - 8) - 1;
    if (c->dataBytes + bytes > limit) {
        c->full = true;
        return;
    }
    off_t at = off_t(c->dataOffset + c->dataBytes);
    uint64_t total = c->dataBytes + bytes;
    // The pad byte too, or the data would be written and never announced.
    bool ok = within_size_limit(c->dataOffset + total + (total & 1)) && write_all(c->fd, data, bytes, at);
    if (ok && (total & 1)) {
        const char pad = 0;
        ok = write_all(c->fd, &pad, 1, off_t(at + bytes));
    }
    if (ok) {
        c->dataBytes = total;
        ok = update_sizes(c);
        if (!ok)
            c->dataBytes = total - bytes;
    }
    if (!ok) {
        // Whatever part of this buffer made it in goes again, so that the
        // file ends where its header says.
        int cut = ftruncate(c->fd, off_t(c->dataOffset + c->dataBytes + (c->dataBytes & 1)));
        (void)cut;  // nothing more can be done for a file that can't shrink
        c->failed = true;
    }
}

size_t play(void* state, const char* data, size_t bytes, int wakeFd)
{
    Capture* c = static_cast<Capture*>(state);
    if (c->written == 0) {
        append(c, data, bytes);
        c->written = bytes;
        if (c->paced)
            pacer_add(&c->pacer, bytes);
    }
    // A piece cut short by a wake-up is handed over again; it is in the
    // file already and only its time is left to pass.
    if (c->paced && !pacer_wait(&c->pacer, 0, wakeFd))
        return 0;
    c->written = 0;
    return bytes;
}

void reset(void* state)
{
    Capture* c = static_cast<Capture*>(state);
    c->written = 0;
    pacer_reset(&c->pacer);
}

void close_capture(void* state, bool)
{
    Capture* c = static_cast<Capture*>(state);
    close(c->fd);
    free(c);
}

}  // namespace

const BackendOps g_captureBackend = {open_paced, play, reset, close_capture, query_capture};
const BackendOps g_captureFastBackend = {open_fast, play, reset, close_capture, query_capture};
