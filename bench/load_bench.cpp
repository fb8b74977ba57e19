// load_music() of a whole file against the least any loader must do: open
// it, allocate its size, read it with one read() and release it again.
// The files are read once before timing, so both sides find them cached.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "playback/state.h"
#include "ratio_reporter.h"
#include "wave/load_music.h"

namespace {

const int64_t SIZES[] = {1000000, 200000000};

std::string s_dir;

std::string file_for(int64_t size)
{
    return s_dir + "/load_" + std::to_string(size) + ".wav";
}

void put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// A plain 16-bit stereo WAVE file of exactly `size` bytes.
bool write_wave(const std::string& path, int64_t size)
{
    unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                1,   0,   2,   0,   0, 0, 0, 0, 0,   0,   0,   0,   4,   0,   16,  0,   'd', 'a', 't', 'a'};
    put32(header + 4, uint32_t(size - 8));
    put32(header + 24, 44100);
    put32(header + 28, 44100 * 4);
    put32(header + 40, uint32_t(size - 44));
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
    static char chunk[1 << 16];
    for (int64_t left = size - 44; ok && left > 0; left -= int64_t(sizeof chunk)) {
        size_t n = left < int64_t(sizeof chunk) ? size_t(left) : sizeof chunk;
        for (size_t k = 0; k < n; k++)
            chunk[k] = char(k * 7);
        ok = fwrite(chunk, 1, n, f) == n;
    }
    return fclose(f) == 0 && ok;
}

// open, allocate, one read, close, free: the floor for reading a file whole.
bool read_whole(const char* path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    char* buffer = ok ? static_cast<char*>(malloc(size_t(st.st_size))) : nullptr;
    ok = buffer != nullptr && read(fd, buffer, size_t(st.st_size)) == st.st_size;
    benchmark::DoNotOptimize(buffer);
    close(fd);
    free(buffer);
    return ok;
}

void read_(benchmark::State& state)
{
    std::string path = file_for(state.range(0));
    for (auto _ : state)
        if (!read_whole(path.c_str()))
            state.SkipWithError("read failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The same read into a buffer whose pages are already there: shows how much
// of either side is the first touch of freshly allocated memory.
void read_prefaulted(benchmark::State& state)
{
    std::string path = file_for(state.range(0));
    size_t size = size_t(state.range(0));
    char* buffer = static_cast<char*>(malloc(size));
    memset(buffer, 1, size);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || read(fd, buffer, size) != ssize_t(size))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer);
        close(fd);
    }
    free(buffer);
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void load_music_(benchmark::State& state)
{
    std::string path = file_for(state.range(0));
    for (auto _ : state) {
        if (!load_music(path.c_str()))
            state.SkipWithError("load_music failed");
        benchmark::DoNotOptimize(g_pcm);
        stop_music();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Sizes in bytes; the names carry them so that each load meets the read
// of its own file.
BENCHMARK(read_)->Name("read")->Arg(SIZES[0])->Arg(SIZES[1])->Unit(benchmark::kMicrosecond);
BENCHMARK(load_music_)->Name("load_music")->Arg(SIZES[0])->Arg(SIZES[1])->Unit(benchmark::kMicrosecond);
BENCHMARK(read_prefaulted)->Arg(SIZES[0])->Arg(SIZES[1])->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    const char* tmp = getenv("TMPDIR");
    char pattern[4096];
    snprintf(pattern, sizeof pattern, "%s/qzbench-load-XXXXXX", tmp != nullptr && *tmp ? tmp : "/tmp");
    if (mkdtemp(pattern) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    s_dir = pattern;
    bool ok = true;
    for (int64_t size : SIZES)
        ok = ok && write_wave(file_for(size), size) && read_whole(file_for(size).c_str());
    int result = ok ? run_with_ratios(argc, argv, "read") : 1;
    if (!ok)
        fprintf(stderr, "cannot write the test files in %s\n", s_dir.c_str());
    for (int64_t size : SIZES)
        remove(file_for(size).c_str());
    rmdir(s_dir.c_str());
    return result;
}
