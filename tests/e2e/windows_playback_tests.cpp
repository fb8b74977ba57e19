// Playback through the system's own wave output, as on Windows (and under
// wine64, where Wine's sound driver feeds ALSA). The test's runner routes the
// default sound device into a raw file of 16-bit stereo 44.1 kHz samples and
// names it in QZMUSIC_DEVICE_CAPTURE; without it the case is skipped.
//
// The system's mixer sits between the player and that file. It passes the
// samples through unchanged, but it fills with silence whenever it has
// nothing queued (at the latest when the player stops), and such a gap
// shifts what follows. So the capture is cut at runs of silence, and every
// stretch between them must be the file's PCM looped and scaled by the
// volume, byte for byte, from wherever in the loop it starts.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "capture_file.h"
#include "e2e.h"
#include "wav_fixture.h"

namespace fs = std::filesystem;

static const PcmFormat DEVICE_FORMAT = {2, 44100, 16};
static const size_t FRAME_BYTES = 4;
// Not a divisor of the player's 16384-byte buffers, so loop points fall
// inside buffers, and far shorter than the capture, so many loops are seen.
static const size_t LOOP_FRAMES = 1234;
// Compared at a time, and enough to place a stretch in the loop.
static const size_t WINDOW = 4096;
// About two seconds of sound.
static const size_t PLAY_BYTES = 2 * 44100 * FRAME_BYTES;
// Silent frames in a row that count as the mixer's filling: the fixture's
// stream never holds as many.
static const size_t GAP_FRAMES_MIN = 16;
// Share of the capture that the mixer's filling may take.
static const size_t GAP_PERCENT_MAX = 10;

static bool read_file(const std::string& path, std::vector<unsigned char>* data)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
        data->insert(data->end(), chunk, chunk + got);
    fclose(f);
    return true;
}

// The expected stream over one loop and one window more, so that a window
// of it may start anywhere in the first loop.
static std::vector<unsigned char> expected_stream(const std::vector<unsigned char>& pcm, int32_t volume)
{
    std::vector<unsigned char> stream(pcm.size() + WINDOW);
    for (size_t i = 0; i < stream.size(); i += 2) {
        size_t at = i % pcm.size();
        int16_t s = static_cast<int16_t>(pcm[at] | (pcm[at + 1] << 8));
        uint16_t scaled = static_cast<uint16_t>(scale_sample16(s, volume));
        stream[i] = static_cast<unsigned char>(scaled);
        stream[i + 1] = static_cast<unsigned char>(scaled >> 8);
    }
    return stream;
}

static bool silent_frame(const unsigned char* frame)
{
    return (frame[0] | frame[1] | frame[2] | frame[3]) == 0;
}

// The longest run of silent frames in `bytes`.
static size_t longest_silence(const std::vector<unsigned char>& bytes)
{
    size_t longest = 0, run = 0;
    for (size_t i = 0; i + FRAME_BYTES <= bytes.size(); i += FRAME_BYTES) {
        run = silent_frame(&bytes[i]) ? run + 1 : 0;
        longest = run > longest ? run : longest;
    }
    return longest;
}

struct CaptureCheck {
    size_t stretches;
    size_t streamBytes;
    size_t gapBytes;
    // Stretches that begin elsewhere than where the one before them ended:
    // the mixer dropped or repeated something around its gap.
    size_t jumps;
    // The first byte of the capture that is neither gap nor stream, or -1.
    long firstWrong;
};

// Checks the stretch [begin, end) against the stream. Returns the loop
// offset that follows it, or -1 with `firstWrong` set.
static long check_stretch(const std::vector<unsigned char>& capture, size_t begin, size_t end,
                          const std::vector<unsigned char>& stream, size_t loopBytes, CaptureCheck* check)
{
    size_t probe = end - begin < WINDOW ? end - begin : WINDOW;
    long found = -1;
    for (size_t at = 0; found < 0 && at < loopBytes; at += FRAME_BYTES)
        if (memcmp(&capture[begin], &stream[at], probe) == 0)
            found = static_cast<long>(at);
    if (found < 0) {
        check->firstWrong = static_cast<long>(begin);
        return -1;
    }
    size_t at = static_cast<size_t>(found);
    for (size_t off = begin; off < end; off += WINDOW) {
        size_t len = end - off < WINDOW ? end - off : WINDOW;
        for (size_t i = 0; i < len; i++)
            if (capture[off + i] != stream[at + i]) {
                check->firstWrong = static_cast<long>(off + i);
                return -1;
            }
        at = (at + len) % loopBytes;
    }
    return static_cast<long>(at);
}

static CaptureCheck check_capture(const std::vector<unsigned char>& capture, const std::vector<unsigned char>& stream,
                                  size_t loopBytes)
{
    CaptureCheck check = {};
    check.firstWrong = -1;
    size_t frames = capture.size() / FRAME_BYTES;
    size_t i = 0;
    long resumeAt = -1;
    while (i < frames && check.firstWrong < 0) {
        size_t run = 0;
        while (i + run < frames && silent_frame(&capture[(i + run) * FRAME_BYTES]))
            run++;
        // Silence at the very start or end is the mixer's, however short.
        if (run >= GAP_FRAMES_MIN || (run > 0 && (i == 0 || i + run == frames))) {
            check.gapBytes += run * FRAME_BYTES;
            i += run;
            continue;
        }
        // A stretch runs up to the next gap.
        size_t begin = i;
        for (run = 0; i < frames && run < GAP_FRAMES_MIN; i++)
            run = silent_frame(&capture[i * FRAME_BYTES]) ? run + 1 : 0;
        size_t end = run >= GAP_FRAMES_MIN || i == frames ? i - run : i;
        i = end;
        long startAt = -1;
        long nextAt = check_stretch(capture, begin * FRAME_BYTES, end * FRAME_BYTES, stream, loopBytes, &check);
        if (nextAt >= 0) {
            size_t len = (end - begin) * FRAME_BYTES;
            startAt = static_cast<long>((static_cast<size_t>(nextAt) + loopBytes - len % loopBytes) % loopBytes);
        }
        if (resumeAt >= 0 && startAt != resumeAt)
            check.jumps++;
        resumeAt = nextAt;
        check.stretches++;
        check.streamBytes += (end - begin) * FRAME_BYTES;
    }
    return check;
}

// Checks the capture as it stands against `pcm` looped and scaled by
// `volume`, having seen at least `minBytes` of the stream.
static void check_device_capture(const char* capturePath, const std::vector<unsigned char>& pcm, int32_t volume,
                                 size_t minBytes)
{
    std::vector<unsigned char> capture;
    REQUIRE(read_file(capturePath, &capture));
    std::vector<unsigned char> stream = expected_stream(pcm, volume);
    REQUIRE(longest_silence(stream) < GAP_FRAMES_MIN);
    CaptureCheck check = check_capture(capture, stream, pcm.size());
    note("volume %ld: %lu bytes captured: %lu of the stream in %lu stretches (%lu jumps), %lu of silence",
         static_cast<long>(volume), static_cast<unsigned long>(capture.size()),
         static_cast<unsigned long>(check.streamBytes), static_cast<unsigned long>(check.stretches),
         static_cast<unsigned long>(check.jumps), static_cast<unsigned long>(check.gapBytes));
    if (check.firstWrong >= 0)
        note("byte %ld is neither silence nor the stream", check.firstWrong);
    CHECK_EQ(check.firstWrong, -1);
    CHECK(check.streamBytes >= minBytes);
    CHECK(check.gapBytes * 100 <= capture.size() * GAP_PERCENT_MAX);
}

// The capture named by the runner, or null (the case then skips).
const char* device_capture()
{
    const char* capturePath = getenv("QZMUSIC_DEVICE_CAPTURE");
    if (capturePath == nullptr || *capturePath == '\0') {
        skip_test("QZMUSIC_DEVICE_CAPTURE names no capture of the default sound device");
        return nullptr;
    }
    return capturePath;
}

// A fresh directory with a fixture file of `frames` frames per seed in it.
static bool make_fixtures(const char* test, const size_t* frames, size_t count, std::string* dir,
                          std::vector<std::string>* files, std::vector<std::vector<unsigned char>>* pcms)
{
    std::error_code ec;
    fs::path path = fs::temp_directory_path(ec) / ("qzmusic-e2e-" + std::to_string(GetCurrentProcessId()) + "-" + test);
    fs::remove_all(path, ec);
    if (!fs::create_directories(path, ec))
        return false;
    *dir = path.string();
    for (size_t i = 0; i < count; i++) {
        files->push_back((path / ("fixture" + std::to_string(i) + ".wav")).string());
        pcms->push_back(make_pcm16(frames[i], DEVICE_FORMAT.channels, static_cast<uint32_t>(3 + i)));
        if (!write_wav(files->back(), DEVICE_FORMAT, pcms->back()))
            return false;
    }
    return true;
}

static void play_or_note(qzhost_session* session, const std::string& file)
{
    char err[512];
    if (!qzhost_play(session, file.c_str(), err, sizeof err))
        note("%s", err);
}

void play_on_default_device(const char* capturePath, const std::string& file, int32_t volume,
                            const std::vector<unsigned char>& heard, int32_t heardVolume)
{
    // The capture of an earlier player would pass for this one's.
    std::error_code ec;
    fs::remove(capturePath, ec);
    REQUIRE(file_size(capturePath) == -1);
    qzhost_options options;
    qzhost_options_init(&options);
    options.volume = volume;
    qzhost_session* session = start_player(&options);
    REQUIRE(session != nullptr);
    play_or_note(session, file);
    CHECK(wait_for_size(capturePath, PLAY_BYTES));
    CHECK(qzhost_quit(session, nullptr, 0));
    CHECK_EQ(exit_code_within(session, EXIT_WAIT_MS), 0);
    close_player(session);
    check_device_capture(capturePath, heard, heardVolume, PLAY_BYTES * (100 - GAP_PERCENT_MAX) / 100);
}

static void default_device_plays_the_looped_stream()
{
    const char* capturePath = device_capture();
    if (capturePath == nullptr)
        return;
    std::string dir;
    std::vector<std::string> files;
    std::vector<std::vector<unsigned char>> pcms;
    REQUIRE(make_fixtures("device", &LOOP_FRAMES, 1, &dir, &files, &pcms));

    const int32_t volumes[] = {QZHOST_VOLUME_UNSCALED, 32768};
    for (int32_t volume : volumes)
        play_on_default_device(capturePath, files[0], volume, pcms[0], volume);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// A play command while a file plays closes the device and opens it again on
// the new file, which the capture starts afresh; a stop command ends it.
static void play_while_playing_then_stop_on_the_default_device()
{
    const char* capturePath = device_capture();
    if (capturePath == nullptr)
        return;
    const size_t frames[] = {LOOP_FRAMES, LOOP_FRAMES + 333};
    std::string dir;
    std::vector<std::string> files;
    std::vector<std::vector<unsigned char>> pcms;
    REQUIRE(make_fixtures("device-switch", frames, 2, &dir, &files, &pcms));
    std::error_code ec;
    fs::remove(capturePath, ec);
    qzhost_session* session = start_player(nullptr);
    REQUIRE(session != nullptr);
    play_or_note(session, files[0]);
    CHECK(wait_for_size(capturePath, PLAY_BYTES / 4));
    // Only the device opened for the second file can bring the capture back.
    fs::remove(capturePath, ec);
    CHECK(file_size(capturePath) == -1);
    play_or_note(session, files[1]);
    CHECK(wait_for_size(capturePath, PLAY_BYTES / 2));
    CHECK(qzhost_stop(session, nullptr, 0));
    long long stopped = settled_size(capturePath);
    CHECK(stopped >= static_cast<long long>(PLAY_BYTES / 2));
    Sleep(SETTLE_MS);
    CHECK_EQ(file_size(capturePath), stopped);
    check_device_capture(capturePath, pcms[1], QZHOST_VOLUME_UNSCALED, PLAY_BYTES / 4);
    CHECK(qzhost_quit(session, nullptr, 0));
    CHECK_EQ(exit_code_within(session, EXIT_WAIT_MS), 0);
    close_player(session);
    fs::remove_all(dir, ec);
}

#ifdef _WIN32
// The ANSI code page of `wide`, or empty when a character has no exact
// counterpart there.
static std::string ansi_or_empty(const std::wstring& wide)
{
    BOOL lost = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &lost);
    if (n <= 0 || lost)
        return std::string();
    std::string ansi(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, &ansi[0], n, nullptr, &lost);
    ansi.resize(static_cast<size_t>(n - 1));
    return lost ? std::string() : ansi;
}

// A name that no single ANSI code page holds, given as UTF-8 like every
// string of the host library: it plays when the file has a short name in
// the code page, and is refused with that reason when it has none.
static void a_name_outside_the_ansi_code_page_plays_by_its_short_name()
{
    const char* capturePath = device_capture();
    if (capturePath == nullptr)
        return;
    std::string dir;
    std::vector<std::string> files;
    std::vector<std::vector<unsigned char>> pcms;
    REQUIRE(make_fixtures("unicode", &LOOP_FRAMES, 1, &dir, &files, &pcms));
    const char* name = u8"Musique_\u00e9t\u00e9/th\u00e8me_\u00c4\u00d6\u00dc_\u65e5\u672c.wav";
    fs::path wide = fs::path(dir) / fs::u8path(name);
    std::error_code ec;
    fs::create_directories(wide.parent_path(), ec);
    fs::rename(files[0], wide, ec);
    REQUIRE(!ec);
    std::string utf8 = wide.u8string();

    qzhost_wave wave;
    char err[512] = "";
    CHECK(qzhost_check_wave(utf8.c_str(), &wave, err, sizeof err));
    if (err[0] != '\0')
        note("%s", err);

    wchar_t shortName[MAX_PATH];
    DWORD n = GetShortPathNameW(wide.c_str(), shortName, MAX_PATH);
    bool reachable = n > 0 && n < MAX_PATH && !ansi_or_empty(shortName).empty();
    note("short name: %s", reachable ? ansi_or_empty(shortName).c_str() : "none in the ANSI code page");
    if (reachable) {
        play_on_default_device(capturePath, utf8, QZHOST_VOLUME_UNSCALED, pcms[0], QZHOST_VOLUME_UNSCALED);
    } else {
        qzhost_session* session = start_player(nullptr);
        REQUIRE(session != nullptr);
        CHECK(!qzhost_play(session, utf8.c_str(), err, sizeof err));
        std::string expected = "the path has characters outside the ANSI code page and no short name";
        CHECK(std::string(err).compare(0, expected.size(), expected) == 0);
        close_player(session);
    }
    fs::remove_all(dir, ec);
}
#endif

const TestCase WINDOWS_PLAYBACK_TESTS[] = {
    {"default_device_plays_the_looped_stream", default_device_plays_the_looped_stream},
    {"play_while_playing_then_stop_on_the_default_device", play_while_playing_then_stop_on_the_default_device},
#ifdef _WIN32
    {"a_name_outside_the_ansi_code_page_plays_by_its_short_name",
     a_name_outside_the_ansi_code_page_plays_by_its_short_name},
#endif
};
const size_t WINDOWS_PLAYBACK_TEST_COUNT = sizeof WINDOWS_PLAYBACK_TESTS / sizeof WINDOWS_PLAYBACK_TESTS[0];
