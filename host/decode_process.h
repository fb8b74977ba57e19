// The decoder's process: started with its arguments passed as they are (no
// word splitting, blanks and quotes kept), its standard output and error
// into one pipe that the host reads, in a process group of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DecoderProcess {
    void* handle;     // Windows: the process; Linux: unused
    void* pipe;       // Windows: the pipe's read end
    int pid;
    int fd;           // Linux: the pipe's read end
    bool ended;
    bool exitKnown;
    int exitCode;     // with exitKnown
    int signal;       // Linux: the signal that ended it, or 0
};

bool decoder_spawn(const std::string& program, const std::vector<std::string>& args, DecoderProcess* process,
                   std::string* why);
// Reads what the process wrote, waiting at most `waitMs` for more; appends
// it to `output`. Once the pipe is closed, waits for the process's end and
// sets `ended`.
void decoder_read(DecoderProcess* process, uint32_t waitMs, std::string* output);
// Kills the process and waits for it.
void decoder_kill(DecoderProcess* process);
void decoder_close(DecoderProcess* process);
// Milliseconds of a monotonic clock.
uint64_t decoder_clock_ms();
