// The host's check of a large WAVE file: the header-only walk against a
// whole read of the file, which is what the check cost when it shared the
// loader's read. Each runs in a child of its own, whose peak memory and time
// are printed. Figures only.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qzhost_internal.h"
#include "wave/chunk_walk.h"

namespace {

// 106,000,000 bytes of samples; with the 44-byte header, main reports the file as 106 MB.
const uint32_t DATA_BYTES = 106u * 1000 * 1000;

void put32(std::vector<unsigned char>& b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

bool write_file(const std::string& path)
{
    std::vector<unsigned char> h = {'R', 'I', 'F', 'F'};
    // As in any RIFF header, the size covers the 36 header bytes after this field plus the data.
    put32(h, 36 + DATA_BYTES);
    const char rest[] = "WAVEfmt ";
    h.insert(h.end(), rest, rest + 8);
    put32(h, 16);
    // The 16-byte fmt body that the chunk size just above announces.
    const unsigned char fmt[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
    h.insert(h.end(), fmt, fmt + 16);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put32(h, DATA_BYTES);
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // One 1 MiB block of a constant byte is written over and over. 106,000,000 bytes are 101 full
    // blocks (105,906,176 bytes) and then a last write of 93,824.
    std::vector<unsigned char> block(1 << 20, 0x5A);
    bool ok = fwrite(h.data(), 1, h.size(), f) == h.size();
    for (uint32_t left = DATA_BYTES; ok && left > 0;) {
        size_t n = left < block.size() ? left : block.size();
        ok = fwrite(block.data(), 1, n, f) == n;
        left -= static_cast<uint32_t>(n);
    }
    // fclose is evaluated first, so the file is closed even when a write failed.
    return fclose(f) == 0 && ok;
}

// ru_maxrss is a peak in KiB on Linux and never falls. A difference of two readings is therefore
// only the growth above the peak reached before.
long peak_kib()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Each method runs in a child of its own, so one run's peak memory never enters the next run's
// reading.
void run(const char* name, bool whole, const std::string& path)
{
    // Output still in the buffer is flushed before fork; otherwise the child would print it a
    // second time.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        long before = peak_kib();
        auto start = std::chrono::steady_clock::now();
        bool ok;
        if (whole) {
            DWORD size = 0;
            WaveFault fault;
            BYTE* image = read_wave_file(path.c_str(), &size, &fault);
            // The whole file is read into memory and its chunks are walked; the result is ok only
            // if the read succeeded and the walk's verdict is WAVE_USABLE.
            ok = image != nullptr && walk_wave_chunks(image, size).fault == WAVE_USABLE;
            free(image);
        } else {
            qzhost_wave wave;
            ok = qzhost_check_wave(path.c_str(), &wave, nullptr, 0);
        }
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        printf("%-34s %s  %9.3f ms  peak memory +%ld KiB\n", name, ok ? "ok" : "refused", ms, peak_kib() - before);
        fflush(stdout);
        // _exit skips exit handlers and stdio teardown in the child; its line has already been
        // flushed.
        _exit(0);
    }
    int status;
    // Waiting for each child keeps the runs from overlapping and keeps the lines in order.
    waitpid(pid, &status, 0);
}

}  // namespace

int main()
{
    std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/qzmusic-check-bench.wav";
    if (!write_file(path)) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    printf("check of a %.0f MB WAVE file (page cache warm)\n", (44.0 + DATA_BYTES) / 1e6);
    // The two methods alternate three times, so each one gives three figures taken under like
    // conditions.
    for (int i = 0; i < 3; i++) {
        run("whole read (the check before)", true, path);
        run("qzhost_check_wave (headers only)", false, path);
    }
    unlink(path.c_str());
    return 0;
}
