// What the hostile-input and fault cases share: a scratch directory whose
// path names the capture sink of the players they start, a valid file to
// prove that a player still answers, and byte-level file building.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e.h"
#include "wav_fixture.h"

struct Scratch {
    std::string dir;      // inputs
    std::string capture;  // the capture sink's directory
    std::string valid;    // a small valid file
    int nextOpen;         // number of the next capture file expected
};

// Makes dir/in and dir/out and points the players started from now on at
// the paced capture sink in dir/out.
bool scratch_make(const char* test, Scratch* scratch);
void scratch_drop(const Scratch& scratch);

Bytes valid_wav(size_t pcmBytes);

// The size of capture file `open`, -1 when it does not exist.
long long capture_size(const Scratch& scratch, int open);
// Waits until capture file `open` exists and holds sound.
bool capture_appears(const Scratch& scratch, int open);

void play_path(qzhost_session* session, const std::string& path);
// Plays the valid file and waits for the device open that it must cause:
// proof that the player is alive and took the command.
bool answers_with_sound(qzhost_session* session, Scratch* scratch);
// After a command that must not open the device: a few polls later there
// is still no new capture file.
bool stays_silent(const Scratch& scratch);

// Quit must end the player with 0.
void quit_and_check(qzhost_session* session);

// The player's resident memory in KiB and its CPU time in ms, from /proc.
long player_rss_kib(qzhost_session* session);
long player_cpu_ms(qzhost_session* session);
// True when this build (and so the player) runs under a sanitizer, whose
// allocator keeps freed memory for a while.
bool under_sanitizer();
