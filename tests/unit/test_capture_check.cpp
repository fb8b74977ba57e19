// The end-to-end cases' judgement of a default-device capture, over
// captures built by hand: the stream as played, the same with the mixer's
// silence inside it, and the faults a player or a mixer could cause. Silence
// inside the stream passes only under emulation; a jump, a repeat, a wrong
// byte or too little of the stream fails everywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture_check.h"

namespace {

typedef std::vector<unsigned char> Bytes;

const size_t LOOP_FRAMES = 300;
// Frames of the loop that are silent in the stream itself, where a gap of
// the mixer's may meet them.
const size_t SILENT_IN_LOOP[] = {150, 151};
const size_t MIN_FRAMES = 2000;

Bytes make_loop()
{
    Bytes loop;
    for (size_t f = 0; f < LOOP_FRAMES; f++) {
        bool silent = false;
        for (size_t s : SILENT_IN_LOOP)
            silent = silent || s == f;
        uint16_t left = silent ? 0 : static_cast<uint16_t>(f * 211 + 7);
        uint16_t right = silent ? 0 : static_cast<uint16_t>(f * 97 + 1);
        for (uint16_t v : {left, right}) {
            loop.push_back(static_cast<unsigned char>(v));
            loop.push_back(static_cast<unsigned char>(v >> 8));
        }
    }
    return loop;
}

// A capture described piece by piece.
struct Piece {
    enum Kind { STREAM, SILENCE, GARBAGE, END } kind;
    // STREAM: frames of the loop from `from` on; SILENCE: silent frames;
    // GARBAGE: frames of the stream from `from` on with one byte wrong.
    size_t frames;
    size_t from;
};

Bytes build(const Bytes& loop, const Piece* pieces)
{
    Bytes capture;
    for (const Piece* p = pieces; p->kind != Piece::END; p++) {
        for (size_t f = 0; f < p->frames; f++)
            for (size_t b = 0; b < CAPTURE_FRAME_BYTES; b++)
                capture.push_back(p->kind == Piece::SILENCE
                                      ? 0
                                      : loop[((p->from + f) % LOOP_FRAMES) * CAPTURE_FRAME_BYTES + b]);
        if (p->kind == Piece::GARBAGE)
            capture[capture.size() - p->frames * CAPTURE_FRAME_BYTES / 2] ^= 0x40;
    }
    return capture;
}

struct Case {
    const char* name;
    Piece pieces[8];
    size_t streamFrames;  // as capture_stream_bytes counts them
    bool passesNatively;
    bool passesEmulated;
};

const Piece::Kind S = Piece::STREAM, Z = Piece::SILENCE, G = Piece::GARBAGE, E = Piece::END;

const Case CASES[] = {
    {"exact stream", {{S, 2400, 0}, {E, 0, 0}}, 2400, true, true},
    {"stream from mid-loop", {{S, 2400, 77}, {E, 0, 0}}, 2400, true, true},
    {"silence around the stream", {{Z, 100, 0}, {S, 2400, 0}, {Z, 100, 0}, {E, 0, 0}}, 2400, true, true},
    {"too much silence around the stream", {{Z, 600, 0}, {S, 2400, 0}, {E, 0, 0}}, 2400, false, true},
    {"silence inside the stream", {{S, 1000, 0}, {Z, 441, 0}, {S, 700, 1000}, {Z, 16, 0}, {S, 700, 1700}, {E, 0, 0}},
     2400, false, true},
    {"silence inside the stream where it is silent itself",
     {{S, 1050, 0}, {Z, 500, 0}, {S, 1200, 1050}, {E, 0, 0}}, 2248, false, true},
    {"short silence inside the stream", {{S, 1000, 0}, {Z, 3, 0}, {S, 1400, 1000}, {E, 0, 0}}, 2403, false, false},
    {"a gap that skips ahead", {{S, 1000, 0}, {Z, 100, 0}, {S, 1400, 1100}, {E, 0, 0}}, 2400, false, false},
    {"a gap that repeats", {{S, 1000, 0}, {Z, 100, 0}, {S, 1400, 900}, {E, 0, 0}}, 2400, false, false},
    {"a skip without a gap", {{S, 1000, 0}, {S, 1400, 1100}, {E, 0, 0}}, 2400, false, false},
    {"a wrong byte", {{S, 1000, 0}, {G, 1400, 1000}, {E, 0, 0}}, 2400, false, false},
    {"a wrong byte after a gap", {{S, 1000, 0}, {Z, 441, 0}, {G, 1400, 1000}, {E, 0, 0}}, 2400, false, false},
    {"too little of the stream", {{Z, 50, 0}, {S, 1900, 0}, {Z, 50, 0}, {E, 0, 0}}, 1900, false, false},
    {"too little of the stream between gaps",
     {{S, 1000, 0}, {Z, 3000, 0}, {S, 900, 1000}, {Z, 20, 0}, {E, 0, 0}}, 1900, false, false},
};

TEST(CaptureCheck, JudgesEachCaptureByMode)
{
    const Bytes loop = make_loop();
    ASSERT_TRUE(capture_check_usable_loop(loop));
    for (const Case& c : CASES) {
        Bytes capture = build(loop, c.pieces);
        CaptureCheck check = check_capture(capture, loop);
        std::string native = capture_verdict(check, MIN_FRAMES * CAPTURE_FRAME_BYTES, false);
        std::string emulated = capture_verdict(check, MIN_FRAMES * CAPTURE_FRAME_BYTES, true);
        EXPECT_EQ(native.empty(), c.passesNatively) << c.name << ": " << native;
        EXPECT_EQ(emulated.empty(), c.passesEmulated) << c.name << ": " << emulated;
        EXPECT_EQ(capture_stream_bytes(capture), c.streamFrames * CAPTURE_FRAME_BYTES) << c.name;
    }
}

TEST(CaptureCheck, SilenceInsideTheStreamIsCountedAndEdgesApart)
{
    const Bytes loop = make_loop();
    const Piece pieces[] = {{Z, 40, 0}, {S, 1000, 0}, {Z, 441, 0}, {S, 1000, 1000}, {Z, 7, 0}, {E, 0, 0}};
    CaptureCheck check = check_capture(build(loop, pieces), loop);
    EXPECT_EQ(check.firstWrong, -1);
    EXPECT_EQ(check.stretches, 2u);
    EXPECT_EQ(check.jumps, 0u);
    EXPECT_EQ(check.firstAt, 0);
    EXPECT_EQ(check.streamBytes, 2000 * CAPTURE_FRAME_BYTES);
    EXPECT_EQ(check.gapBytes, 441 * CAPTURE_FRAME_BYTES);
    EXPECT_EQ(check.edgeBytes, 47 * CAPTURE_FRAME_BYTES);
}

TEST(CaptureCheck, LoopThatLooksLikeTheMixersSilenceIsRefused)
{
    Bytes loop = make_loop();
    // Silent across the loop's end: its last ten frames and its first six.
    for (size_t b = 0; b < 6 * CAPTURE_FRAME_BYTES; b++)
        loop[b] = 0;
    for (size_t b = (LOOP_FRAMES - 10) * CAPTURE_FRAME_BYTES; b < loop.size(); b++)
        loop[b] = 0;
    EXPECT_FALSE(capture_check_usable_loop(loop));
}

}  // namespace
