// The signal that the sound server stage plays and the checks of what the
// servers recorded. The music is 16-bit stereo: the left channel counts the
// frame's index within the loop and the right channel holds a marker level,
// so that every dropped, repeated or silent frame shows, and a change of
// volume shows as a change of the marker's level.
//
//   frame_signal write FILE RATE LOOP_FRAMES
//   frame_signal gapless REC LOOP_FRAMES MIN_FRAMES [FROM_BYTES]
//   frame_signal level REC RATE FROM_BYTES OLD NEW
//   frame_signal first REC RATE FROM_BYTES
//
// A recording (REC) is 16-bit stereo, raw or a WAVE file. FROM_BYTES is the
// recording's size at some moment, a command sent to the player: what the
// recorder wrote after it, read as frames, counts the time since.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int16_t MARKER = 0x4000;

struct Frame {
    int16_t left, right;
};

void put16(std::string& b, unsigned v)
{
    b += char(v & 0xFF);
    b += char(v >> 8 & 0xFF);
}

void put32(std::string& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

int write_signal(const char* path, uint32_t rate, uint32_t loop)
{
    if (loop == 0 || loop > 32768) {
        fprintf(stderr, "frame_signal: a loop holds 1 to 32768 frames\n");
        return 2;
    }
    std::string pcm;
    for (uint32_t i = 0; i < loop; ++i) {
        put16(pcm, i);
        put16(pcm, uint16_t(MARKER));
    }
    std::string file = "RIFF";
    put32(file, uint32_t(36 + pcm.size()));
    file += "WAVEfmt ";
    put32(file, 16);
    put16(file, 1);
    put16(file, 2);
    put32(file, rate);
    put32(file, rate * 4);
    put16(file, 4);
    put16(file, 16);
    file += "data";
    put32(file, uint32_t(pcm.size()));
    file += pcm;
    FILE* f = fopen(path, "wb");
    bool ok = f && fwrite(file.data(), 1, file.size(), f) == file.size();
    if (f && fclose(f) != 0)
        ok = false;
    if (!ok)
        fprintf(stderr, "frame_signal: cannot write %s\n", path);
    return ok ? 0 : 1;
}

uint32_t get32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// The frames of a recording. A recorder that was stopped may have left its
// WAVE header's sizes unwritten: the data chunk then runs to the end.
bool read_frames(const char* path, std::vector<Frame>* frames, size_t fromBytes = 0, size_t* from = nullptr)
{
    FILE* f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "frame_signal: cannot read %s\n", path);
        return false;
    }
    std::string b;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        b.append(buf, n);
    fclose(f);
    size_t begin = 0, end = b.size();
    if (b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WAVE") == 0) {
        size_t at = 12;
        begin = end;
        while (at + 8 <= b.size()) {
            uint32_t size = get32(b, at + 4);
            if (b.compare(at, 4, "data") == 0) {
                begin = at + 8;
                if (size != 0 && size != 0xFFFFFFFF && begin + size < end)
                    end = begin + size;
                break;
            }
            at += 8 + size + (size & 1);
        }
    }
    if (from)
        *from = fromBytes > begin ? (fromBytes - begin) / 4 : 0;
    frames->clear();
    for (size_t at = begin; at + 4 <= end; at += 4) {
        auto s = [&](size_t i) { return int16_t(uint16_t(uint8_t(b[i]) | uint8_t(b[i + 1]) << 8)); };
        frames->push_back({s(at), s(at + 2)});
    }
    return true;
}

// From the first frame of music at or after FROM on, every frame must be
// the one after the previous, modulo the loop. A gap is each place where
// that fails, however many frames it spans; the check resumes at the next
// frame of music. A gap of silence after which the music goes on at the
// very frame that was due is an underrun: the server ran out of sound but
// nothing was lost or repeated. Exit status: 0 without gaps, 3 when every
// gap is an underrun, 1 otherwise.
int gapless(const char* path, uint32_t loop, size_t minFrames, size_t fromBytes)
{
    std::vector<Frame> frames;
    size_t start;
    if (!read_frames(path, &frames, fromBytes, &start))
        return 1;
    while (start < frames.size() && frames[start].right != MARKER)
        ++start;
    if (start >= frames.size()) {
        printf("no music in %zu frames\n", frames.size());
        return 1;
    }
    size_t gaps = 0, underruns = 0, silent = 0, wrong = 0, firstGap = 0;
    bool inGap = false, silentGap = false;
    int32_t expect = frames[start].left;
    for (size_t i = start; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        bool music = f.right == MARKER && f.left >= 0 && uint32_t(f.left) < loop;
        bool silence = f.left == 0 && f.right == 0;
        if (music && f.left == expect) {
            underruns += inGap && silentGap;
            inGap = false;
        } else {
            if (!inGap) {
                if (gaps++ == 0)
                    firstGap = i;
                silentGap = silence;
                inGap = true;
            } else if (!silence) {
                silentGap = false;
            }
            if (silence)
                ++silent;
            else
                ++wrong;
            // Music at the wrong frame ends its gap: the check goes on
            // from there.
            if (music)
                inGap = false;
        }
        if (music)
            expect = int32_t((uint32_t(f.left) + 1) % loop);
    }
    size_t compared = frames.size() - start;
    printf("%zu bytes compared (%zu frames, %.2f loops) from frame %zu: %zu gaps", compared * 4, compared,
           double(compared) / loop, start, gaps);
    if (gaps)
        printf(" (%zu underruns, %zu frames of silence; %zu frames wrong), the first at frame %zu "
               "(left %d, right %d)",
               underruns, silent, wrong, firstGap, frames[firstGap].left, frames[firstGap].right);
    printf("\n");
    if (compared < minFrames) {
        printf("fewer than the %zu frames wanted\n", minFrames);
        return 1;
    }
    if (gaps == 0)
        return 0;
    return underruns == gaps ? 3 : 1;
}

// The first frame at or after FROM whose marker stands at NEW, which must
// follow frames at OLD; after it no frame may be at OLD again.
int level(const char* path, double rate, size_t fromBytes, int16_t oldLevel, int16_t newLevel)
{
    std::vector<Frame> frames;
    size_t from;
    if (!read_frames(path, &frames, fromBytes, &from))
        return 1;
    size_t change = from, oldBefore = 0, oldAfter = 0;
    while (change < frames.size() && frames[change].right != newLevel) {
        oldBefore += frames[change].right == oldLevel;
        ++change;
    }
    if (change >= frames.size() || oldBefore == 0) {
        printf("no change from level %d to %d after frame %zu (%zu frames at %d)\n", oldLevel, newLevel, from,
               oldBefore, oldLevel);
        return 1;
    }
    size_t newAfter = 0;
    for (size_t i = change; i < frames.size(); ++i) {
        oldAfter += frames[i].right == oldLevel;
        newAfter += frames[i].right == newLevel;
    }
    printf("level %d -> %d at frame %zu, %.3f s after frame %zu; then %zu frames at %d, %zu at %d\n", oldLevel,
           newLevel, change, double(change - from) / rate, from, newAfter, newLevel, oldAfter, oldLevel);
    return oldAfter ? 1 : 0;
}

// The first frame of music at or after FROM, in seconds after FROM.
int first(const char* path, double rate, size_t fromBytes)
{
    std::vector<Frame> frames;
    size_t from;
    if (!read_frames(path, &frames, fromBytes, &from))
        return 1;
    for (size_t i = from; i < frames.size(); ++i) {
        if (frames[i].right == MARKER) {
            size_t music = 0;
            for (size_t j = i; j < frames.size(); ++j)
                music += frames[j].right == MARKER;
            printf("%.3f\n", double(i - from) / rate);
            fprintf(stderr, "music from frame %zu: %zu of the %zu frames after it\n", i, music, frames.size() - i);
            return 0;
        }
    }
    printf("none\n");
    fprintf(stderr, "no music in %zu frames after frame %zu\n", frames.size() > from ? frames.size() - from : 0,
            from);
    return 1;
}

unsigned long number(const char* text)
{
    char* end;
    unsigned long v = strtoul(text, &end, 10);
    if (end == text || *end) {
        fprintf(stderr, "frame_signal: not a number: %s\n", text);
        exit(2);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "write" && argc == 5)
        return write_signal(argv[2], uint32_t(number(argv[3])), uint32_t(number(argv[4])));
    if (cmd == "gapless" && (argc == 5 || argc == 6))
        return gapless(argv[2], uint32_t(number(argv[3])), number(argv[4]), argc == 6 ? number(argv[5]) : 0);
    if (cmd == "level" && argc == 7)
        return level(argv[2], double(number(argv[3])), number(argv[4]), int16_t(number(argv[5])),
                     int16_t(number(argv[6])));
    if (cmd == "first" && argc == 5)
        return first(argv[2], double(number(argv[3])), number(argv[4]));
    fprintf(stderr,
            "usage: frame_signal write FILE RATE LOOP_FRAMES\n"
            "       frame_signal gapless REC LOOP_FRAMES MIN_FRAMES [FROM_BYTES]\n"
            "       frame_signal level REC RATE FROM_BYTES OLD NEW\n"
            "       frame_signal first REC RATE FROM_BYTES\n");
    return 2;
}
