// Judging a capture of the default sound device against the stream that the
// player was given: a file's PCM looped, as 16-bit stereo frames.
//
// The system's mixer sits between the player and the capture. It passes the
// samples through unchanged, but it fills with silence whenever it has
// nothing queued: before the stream starts, after the player stops, and, when
// the player's buffers come late, inside the stream. Late buffers are the
// machine's doing wherever the player runs under full emulation, where
// nothing keeps real time; natively they are the player's fault. So a
// capture is cut at runs of silence, every stretch between them must be the
// stream byte for byte, each one continuing where the one before it ended,
// and only where the player is emulated may silence fall inside the stream.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#define CAPTURE_FRAME_BYTES 4u
// Silent frames in a row that count as the mixer's filling: a fixture's
// stream never holds as many (capture_check_usable_loop).
#define CAPTURE_GAP_FRAMES_MIN 16u

struct CaptureCheck {
    size_t stretches;
    size_t streamBytes;
    // Silence before the first stretch and after the last one.
    size_t edgeBytes;
    // Silence between stretches.
    size_t gapBytes;
    // Stretches that begin elsewhere than where the one before them ended:
    // something dropped or repeated.
    size_t jumps;
    // Where the first stretch begins in the loop, in bytes, or -1.
    long firstAt;
    // The first byte of the capture that is neither silence nor the stream,
    // or -1.
    long firstWrong;
};

// True when `loop` (whole frames) can be told from the mixer's filling: it
// holds no run of CAPTURE_GAP_FRAMES_MIN silent frames, even across its end.
bool capture_check_usable_loop(const std::vector<unsigned char>& loop);

// Compares `capture` with `loop` looped.
CaptureCheck check_capture(const std::vector<unsigned char>& capture, const std::vector<unsigned char>& loop);

// How many bytes of `capture` lie outside the mixer's filling, as
// check_capture counts them; cheap enough to watch a capture grow.
size_t capture_stream_bytes(const std::vector<unsigned char>& capture);

// The verdict on a check of a capture that should hold at least `minBytes`
// of the stream; `emulated` lets silence fall inside it. Empty when the
// capture passes, else why it fails.
std::string capture_verdict(const CaptureCheck& check, size_t minBytes, bool emulated);
