// fill() of one output buffer against a plain copy of the same size: the
// copy is the floor, since every fill is one (or more) block copies and
// then, when a volume applies, one pass over the buffer.
//
// Two settings: "hot", where the same 16 KiB of data is filled again and
// again from the first level cache, and "stream", where each fill takes
// the next 16 KiB of 64 MiB of data, as playback does, so that the data
// comes from the outer caches or memory.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "control/attach.h"
#include "playback/fill.h"
#include "playback/state.h"
#include "ratio_reporter.h"

namespace {

// Longer than a buffer so that a hot fill from offset 0 is one straight copy.
const DWORD HOT_LEN = 4 * BUF_SIZE;
// A fill from here runs off the end of the data half-way through the buffer.
const DWORD WRAP_POS = HOT_LEN - BUF_SIZE / 2;
const DWORD STREAM_LEN = 64u << 20;

MusicCtl s_ctl;
std::vector<BYTE> s_pcm;

void set_up(WORD bits, int32_t volume, DWORD len)
{
    if (s_pcm.size() != STREAM_LEN) {
        s_pcm.resize(STREAM_LEN);
        for (DWORD k = 0; k < STREAM_LEN; k++)
            s_pcm[k] = static_cast<BYTE>(k * 2654435761u >> 24);
    }
    g_pcm = s_pcm.data();
    g_pcmLen = len;
    g_pos = 0;
    memset(&g_wfx, 0, sizeof g_wfx);
    g_wfx.wfx.wFormatTag = WAVE_FORMAT_PCM;
    g_wfx.wfx.wBitsPerSample = bits;
    s_ctl.volume.store(volume);
    g_ctl = &s_ctl;
    if (g_buf[0] == nullptr)
        g_buf[0] = static_cast<BYTE*>(malloc(BUF_SIZE));
}

// Every fill from `pos`: the same bytes each time.
void fill_hot(benchmark::State& state, WORD bits, int32_t volume, DWORD pos)
{
    set_up(bits, volume, HOT_LEN);
    for (auto _ : state) {
        g_pos = pos;
        fill(0);
        benchmark::DoNotOptimize(g_buf[0]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BUF_SIZE);
}

// Each fill goes on where the last one ended.
void fill_stream(benchmark::State& state, WORD bits, int32_t volume)
{
    set_up(bits, volume, STREAM_LEN);
    for (auto _ : state) {
        fill(0);
        benchmark::DoNotOptimize(g_buf[0]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BUF_SIZE);
}

void memcpy_hot(benchmark::State& state)
{
    set_up(16, 65536, HOT_LEN);
    for (auto _ : state) {
        memcpy(g_buf[0], g_pcm, BUF_SIZE);
        benchmark::DoNotOptimize(g_buf[0]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BUF_SIZE);
}

void memcpy_stream(benchmark::State& state)
{
    set_up(16, 65536, STREAM_LEN);
    DWORD pos = 0;
    for (auto _ : state) {
        memcpy(g_buf[0], g_pcm + pos, BUF_SIZE);
        pos = (pos + BUF_SIZE) % STREAM_LEN;
        benchmark::DoNotOptimize(g_buf[0]);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * BUF_SIZE);
}

BENCHMARK(memcpy_hot)->Name("memcpy_16KiB/hot");
BENCHMARK_CAPTURE(fill_hot, 16, 16, 32768, 0)->Name("fill_16bit_vol32768/hot");
BENCHMARK_CAPTURE(fill_hot, 8, 8, 32768, 0)->Name("fill_8bit_vol32768/hot");
BENCHMARK_CAPTURE(fill_hot, unscaled, 16, 65536, 0)->Name("fill_16bit_unscaled/hot");
BENCHMARK_CAPTURE(fill_hot, wrap, 16, 32768, WRAP_POS)->Name("fill_16bit_vol32768_wrap/hot");
BENCHMARK_CAPTURE(fill_hot, unscaled_wrap, 16, 65536, WRAP_POS)->Name("fill_16bit_unscaled_wrap/hot");
BENCHMARK(memcpy_stream)->Name("memcpy_16KiB/stream");
BENCHMARK_CAPTURE(fill_stream, 16, 16, 32768)->Name("fill_16bit_vol32768/stream");
BENCHMARK_CAPTURE(fill_stream, 8, 8, 32768)->Name("fill_8bit_vol32768/stream");
BENCHMARK_CAPTURE(fill_stream, unscaled, 16, 65536)->Name("fill_16bit_unscaled/stream");

}  // namespace

int main(int argc, char** argv)
{
    return run_with_ratios(argc, argv, "memcpy_16KiB");
}
