#include "capture_check.h"

#include <cstdio>

// Compared at a time when a stretch is placed in the loop: enough to tell
// every place in a fixture's loop from the others.
static const size_t PROBE_BYTES = 4096;
// Share of a natively played capture that silence before and after the
// stream may take.
static const size_t EDGE_PERCENT_MAX = 10;

static bool silent_frame(const unsigned char* frame)
{
    return (frame[0] | frame[1] | frame[2] | frame[3]) == 0;
}

bool capture_check_usable_loop(const std::vector<unsigned char>& loop)
{
    size_t frames = loop.size() / CAPTURE_FRAME_BYTES;
    if (frames == 0 || loop.size() % CAPTURE_FRAME_BYTES != 0)
        return false;
    size_t run = 0;
    for (size_t i = 0; i < frames + CAPTURE_GAP_FRAMES_MIN; i++) {
        run = silent_frame(&loop[(i % frames) * CAPTURE_FRAME_BYTES]) ? run + 1 : 0;
        if (run >= CAPTURE_GAP_FRAMES_MIN)
            return false;
    }
    return true;
}

// One piece of a capture: a run of silence that the mixer wrote, or a
// stretch of the stream up to the next such run, in frames.
struct Segment {
    size_t begin, end;
    bool silence;
};

// The piece that starts at frame `at`. Silence at the very start or end of
// the capture is the mixer's, however short.
static Segment segment_at(const std::vector<unsigned char>& capture, size_t frames, size_t at)
{
    size_t run = 0;
    while (at + run < frames && silent_frame(&capture[(at + run) * CAPTURE_FRAME_BYTES]))
        run++;
    if (run >= CAPTURE_GAP_FRAMES_MIN || (run > 0 && (at == 0 || at + run == frames)))
        return {at, at + run, true};
    size_t i = at;
    for (run = 0; i < frames && run < CAPTURE_GAP_FRAMES_MIN; i++)
        run = silent_frame(&capture[i * CAPTURE_FRAME_BYTES]) ? run + 1 : 0;
    return {at, run >= CAPTURE_GAP_FRAMES_MIN || i == frames ? i - run : i, false};
}

// The first byte of capture[begin, end) that differs from the loop read
// from byte `at` on, or -1.
static long mismatch(const std::vector<unsigned char>& capture, size_t begin, size_t end,
                     const std::vector<unsigned char>& loop, size_t at)
{
    for (size_t i = begin; i < end; i++) {
        if (capture[i] != loop[at])
            return static_cast<long>(i);
        at = at + 1 == loop.size() ? 0 : at + 1;
    }
    return -1;
}

// Where in the loop capture[begin, end) lies, when it continues from byte
// `resume`: a silence that ends a stretch also takes the stream's own
// silent frames around it, so the next stretch may begin past them.
static long continuation(const std::vector<unsigned char>& capture, size_t begin, size_t end,
                         const std::vector<unsigned char>& loop, size_t resume)
{
    size_t at = resume;
    for (size_t skipped = 0; skipped < CAPTURE_GAP_FRAMES_MIN; skipped++) {
        if (mismatch(capture, begin, end, loop, at) < 0)
            return static_cast<long>(at);
        if (!silent_frame(&loop[at]))
            return -1;
        at = (at + CAPTURE_FRAME_BYTES) % loop.size();
    }
    return -1;
}

CaptureCheck check_capture(const std::vector<unsigned char>& capture, const std::vector<unsigned char>& loop)
{
    CaptureCheck check = {};
    check.firstAt = -1;
    check.firstWrong = -1;
    size_t frames = capture.size() / CAPTURE_FRAME_BYTES;
    long resume = -1;
    for (size_t i = 0; i < frames && check.firstWrong < 0;) {
        Segment s = segment_at(capture, frames, i);
        i = s.end;
        size_t begin = s.begin * CAPTURE_FRAME_BYTES, end = s.end * CAPTURE_FRAME_BYTES;
        if (s.silence) {
            bool edge = s.begin == 0 || s.end == frames;
            (edge ? check.edgeBytes : check.gapBytes) += end - begin;
            continue;
        }
        long at = resume >= 0 ? continuation(capture, begin, end, loop, static_cast<size_t>(resume)) : -1;
        if (at < 0) {
            size_t probe = end - begin < PROBE_BYTES ? end - begin : PROBE_BYTES;
            for (size_t from = 0; at < 0 && from < loop.size(); from += CAPTURE_FRAME_BYTES)
                if (mismatch(capture, begin, begin + probe, loop, from) < 0)
                    at = static_cast<long>(from);
            if (at < 0) {
                check.firstWrong = static_cast<long>(begin);
                break;
            }
            check.firstWrong = mismatch(capture, begin, end, loop, static_cast<size_t>(at));
            if (resume >= 0)
                check.jumps++;
        }
        if (check.stretches == 0)
            check.firstAt = at;
        check.stretches++;
        check.streamBytes += end - begin;
        resume = static_cast<long>((static_cast<size_t>(at) + end - begin) % loop.size());
    }
    return check;
}

size_t capture_stream_bytes(const std::vector<unsigned char>& capture)
{
    size_t frames = capture.size() / CAPTURE_FRAME_BYTES, bytes = 0;
    for (size_t i = 0; i < frames;) {
        Segment s = segment_at(capture, frames, i);
        if (!s.silence)
            bytes += (s.end - s.begin) * CAPTURE_FRAME_BYTES;
        i = s.end;
    }
    return bytes;
}

std::string capture_verdict(const CaptureCheck& check, size_t minBytes, bool emulated)
{
    char why[160];
    if (check.firstWrong >= 0)
        snprintf(why, sizeof why, "byte %ld is neither silence nor the stream", check.firstWrong);
    else if (check.jumps > 0)
        snprintf(why, sizeof why, "%lu of %lu stretches do not go on where the one before ended",
                 static_cast<unsigned long>(check.jumps), static_cast<unsigned long>(check.stretches));
    else if (check.streamBytes < minBytes)
        snprintf(why, sizeof why, "%lu bytes of the stream, fewer than %lu",
                 static_cast<unsigned long>(check.streamBytes), static_cast<unsigned long>(minBytes));
    else if (!emulated && check.gapBytes > 0)
        snprintf(why, sizeof why, "%lu bytes of silence inside the stream", static_cast<unsigned long>(check.gapBytes));
    else if (!emulated && check.edgeBytes * 100 > (check.edgeBytes + check.streamBytes) * EDGE_PERCENT_MAX)
        snprintf(why, sizeof why, "%lu bytes of silence around %lu of the stream",
                 static_cast<unsigned long>(check.edgeBytes), static_cast<unsigned long>(check.streamBytes));
    else
        return std::string();
    return why;
}
