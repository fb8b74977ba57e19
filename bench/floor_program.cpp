/*
 * Two reference programs for the CPU benchmark. poll_loop_main repeats the player's idle pattern:
 * a poll on a pidfd of the parent, with no wait, then a 20 ms sleep. floor_main loops a WAVE
 * file's samples to ALSA's default device on a second thread while the main thread runs that same
 * poll loop. The two threads share only an atomic stop flag, set after the poll loop ends; the
 * writer is joined before the device is dropped and closed.
 */
#include "floor_program.h"

#include <alsa/asoundlib.h>
#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_common.h"

namespace {

// 16384 bytes at 4 bytes per stereo 16-bit frame gives 4096 frames.
const snd_pcm_uframes_t BUFFER_FRAMES = 16384 / 4;
const unsigned PERIODS = 2;

void poll_loop(double seconds)
{
    int host = int(syscall(SYS_pidfd_open, getppid(), 0));
    // 50 passes of 20 ms per second, for example 1500 passes for 30 s; the poll and the sleeps'
    // overhead make the loop last somewhat longer.
    for (long pass = 0; pass < long(seconds * 50); pass++) {
        pollfd p = {host, POLLIN, 0};
        // The timeout is zero, so poll returns at once, and its result is not used.
        poll(&p, 1, 0);
        sleep_ms(20);
    }
    close(host);
}

snd_pcm_t* open_default()
{
    snd_pcm_t* pcm;
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0)
        return nullptr;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t period = BUFFER_FRAMES;
    // One period of 4096 frames and a buffer of two periods. The _near setters may settle on other
    // values.
    snd_pcm_uframes_t buffer = BUFFER_FRAMES * PERIODS;
    unsigned rate = AUDIO_RATE;
    // If any step fails, the PCM is closed and nullptr is returned.
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, 2) < 0 ||
        snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0 ||
        snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0 || snd_pcm_hw_params(pcm, hw) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

// One 16 KiB buffer at a time, the data looped as the player loops it.
void loop_pcm(snd_pcm_t* pcm, const std::vector<char>& data, const std::atomic<bool>* stop)
{
    std::vector<char> buffer(BUFFER_FRAMES * 4);
    size_t pos = 0;
    while (!stop->load()) {
        // The buffer is filled in runs that wrap to the start of the data, so data shorter than a
        // buffer is repeated within one buffer.
        for (size_t done = 0; done < buffer.size();) {
            size_t run = std::min(buffer.size() - done, data.size() - pos);
            memcpy(buffer.data() + done, data.data() + pos, run);
            done += run;
            pos = (pos + run) % data.size();
        }
        snd_pcm_sframes_t n = snd_pcm_writei(pcm, buffer.data(), BUFFER_FRAMES);
        // Recovery runs silently, for example after an underrun; the writer returns only when the
        // error cannot be recovered.
        if (n < 0 && snd_pcm_recover(pcm, int(n), 1) < 0)
            return;
    }
}

}  // namespace

int poll_loop_main(double seconds)
{
    poll_loop(seconds);
    return 0;
}

int floor_main(const std::string& wave, double seconds)
{
    FILE* f = fopen(wave.c_str(), "rb");
    if (!f)
        return 1;
    std::vector<char> data;
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
        data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    // The first 44 bytes are dropped as the header; a file with no samples past them returns 1.
    const size_t HEADER = 44;
    if (data.size() <= HEADER)
        return 1;
    data.erase(data.begin(), data.begin() + HEADER);
    snd_pcm_t* pcm = open_default();
    if (!pcm)
        return 1;
    std::atomic<bool> stop(false);
    // The thread holds data by reference; it stays valid because the thread is joined before
    // floor_main returns.
    std::thread player(loop_pcm, pcm, std::cref(data), &stop);
    poll_loop(seconds);
    // The writer checks the flag once per buffer, so it may write one more buffer before it stops.
    stop = true;
    player.join();
    snd_pcm_drop(pcm);
    snd_pcm_close(pcm);
    return 0;
}
