// What the end-to-end cases share: where the player is, and starting it
// through the host library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"
#include "qzhost_internal.h"
#include "winapi.h"

// Generous bounds for a process to react; no case asserts on timing.
#define EXIT_WAIT_MS 10000u
#define EMULATED_EXIT_WAIT_MS 60000u
// How long a player is watched to show that it keeps running.
#define ALIVE_WAIT_MS 300u
// How long a capture may take to hold what a case waits for: real time,
// with a wide margin natively and a wider one under emulation.
#define CAPTURE_WAIT_MS 10000u
#define EMULATED_CAPTURE_WAIT_MS 60000u

const char* player_path();
const char* self_path();
// True when the runner said (--emulated) that this program and the player
// run under full emulation, where nothing keeps real time: captures are
// then judged on content, order and amount, not on continuity.
bool emulated();
// CAPTURE_WAIT_MS, or EMULATED_CAPTURE_WAIT_MS under emulation.
uint32_t capture_wait_ms();
// EXIT_WAIT_MS, or EMULATED_EXIT_WAIT_MS under emulation.
uint32_t exit_wait_ms();

// Starts the player (or another build of it, `player`) on `options`,
// reporting a failure to start.
qzhost_session* start_player(const qzhost_options* options, const char* player = nullptr);
// Starts a session as a game does (qzhost_start: restarts on, the start
// checked), closed after the test like those of start_player; null with
// the reason.
qzhost_session* start_session(const char* player, char* err, size_t errSize);
// Starts any other process, as qzhost_spawn does; false (with a note) when it
// can't.
bool spawn_process(const char* application, const char* commandLine, qzhost_process* process);
// Closes a session that start_player started (qzhost_close). A test that
// stops early leaves its sessions open: they are closed after it, so that no
// player and no block outlives the test that started it.
void close_player(qzhost_session* session);
// Environment for the players started from now on; an empty value removes
// the variable.
void set_env(const char* name, const std::string& value);

// A fresh, empty folder for the case `test` among the temporary files,
// named for this process so that shards running at once keep apart; empty
// when it can't be made. remove_test_folder() removes it with all it holds.
std::string make_test_folder(const char* test);
void remove_test_folder(const std::string& dir);

// The player's exit code, or -1 when it is still running after `timeoutMs`.
long exit_code_within(qzhost_session* session, uint32_t timeoutMs);

// The capture of the default sound device that the runner names in
// QZMUSIC_DEVICE_CAPTURE (16-bit stereo at 44.1 kHz), or null after marking
// the running case skipped.
const char* device_capture();
// Plays `file` at `volume` until the device capture holds about two seconds,
// quits, and checks the capture against `heard` (16-bit samples at the
// device's format) looped and scaled by `heardVolume`.
void play_on_default_device(const char* capturePath, const std::string& file, int32_t volume,
                            const std::vector<unsigned char>& heard, int32_t heardVolume);

extern const TestCase STARTUP_TESTS[];
extern const size_t STARTUP_TEST_COUNT;
extern const TestCase PLAYBACK_TESTS[];
extern const size_t PLAYBACK_TEST_COUNT;
extern const TestCase WINDOWS_PLAYBACK_TESTS[];
extern const size_t WINDOWS_PLAYBACK_TEST_COUNT;
extern const TestCase HOST_TOOL_TESTS[];
extern const size_t HOST_TOOL_TEST_COUNT;
extern const TestCase SESSION_TESTS[];
extern const size_t SESSION_TEST_COUNT;
extern const TestCase FORMAT_TESTS[];
extern const size_t FORMAT_TEST_COUNT;
#ifndef _WIN32
extern const TestCase HOSTILE_TESTS[];
extern const size_t HOSTILE_TEST_COUNT;
extern const TestCase FAULT_TESTS[];
extern const size_t FAULT_TEST_COUNT;
extern const TestCase PACED_ALSA_TESTS[];
extern const size_t PACED_ALSA_TEST_COUNT;
#endif
