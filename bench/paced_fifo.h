// A real-time sink for ALSA's file plugin: the plugin writes into a FIFO
// that this reader empties at the audio's own rate, so that a writer is
// held back as a sound card would hold it back. aplay, sox's play and the
// player then all play in real time into the same sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

struct PacedFifo {
    std::string path;
    int fd;
    uint32_t bytesPerSec;
    std::atomic<int64_t> consumed;
    std::atomic<bool> stop;
    std::thread reader;
};

bool paced_fifo_create(PacedFifo* fifo, const std::string& path, uint32_t bytesPerSec);
// Starts reading: the clock starts with the first byte, and the reader
// ends when every writer has closed the FIFO after writing, or on
// paced_fifo_finish.
bool paced_fifo_start(PacedFifo* fifo);
// Stops the reader (at once when `now`, else once the writers are gone)
// and returns the bytes it took.
int64_t paced_fifo_finish(PacedFifo* fifo, bool now);
