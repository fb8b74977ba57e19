// Using the paced ALSA PCM (paced_pcm.cpp): a HOME whose ~/.asoundrc makes
// it the default device, and the statistics it leaves at every close.
#pragma once

#include <cstdint>
#include <string>

// Writes HOME/.asoundrc: "default" is the paced PCM, appending a line per
// open to `stats` and, unless `out` is empty, appending what it plays there.
// Unless `fault` is empty, the PCM fails as the first word of that file says
// (paced_pcm.cpp). A program reads it when HOME points at `home` at its
// first ALSA open.
bool write_paced_home(const std::string& home, const std::string& stats, const std::string& out,
                      const std::string& fault = "");

// Sets the word in a fault file, replacing the file whole so that the PCM
// never reads half of it: "xrun", "gone", "block", or "" for none.
bool set_paced_fault(const std::string& fault, const char* word);

struct PacedStats {
    unsigned opens;
    // Of the last open.
    unsigned rate, period, buffer, availMin;
    std::string format;
    // Summed over every open.
    uint64_t played, wakeups, xruns;
};

// Reads what the PCM wrote at its closes; false when it wrote nothing.
bool read_paced_stats(const std::string& stats, PacedStats* s);
