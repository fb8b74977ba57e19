// Playback through the system's own wave output, as on Windows (and under
// wine64, where Wine's sound driver feeds ALSA). The test's runner routes the
// default sound device into a raw file of 16-bit stereo 44.1 kHz samples and
// names it in QZMUSIC_DEVICE_CAPTURE; without it the case is skipped. The
// capture is judged as capture_check.h says: the file's PCM looped and
// scaled by the volume, byte for byte and in order, with silence around it,
// and inside it only where the player runs under emulation.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "capture_check.h"
#include "capture_file.h"
#include "e2e.h"
#include "wav_fixture.h"

namespace fs = std::filesystem;

static const PcmFormat DEVICE_FORMAT = {2, 44100, 16};
static const size_t FRAME_BYTES = 4;
// Not a divisor of the player's 16384-byte buffers, so loop points fall
// inside buffers, and far shorter than the capture, so many loops are seen.
static const size_t LOOP_FRAMES = 1234;
// About two seconds of sound.
static const size_t PLAY_BYTES = 2 * 44100 * FRAME_BYTES;
// How often a growing capture is read while waiting for the stream in it.
static const uint32_t STREAM_POLL_MS = 50;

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

// The stream that the device should hear: `pcm` scaled by `volume`.
static std::vector<unsigned char> expected_loop(const std::vector<unsigned char>& pcm, int32_t volume)
{
    std::vector<unsigned char> loop(pcm.size());
    for (size_t i = 0; i + 1 < loop.size(); i += 2) {
        int16_t s = static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8));
        uint16_t scaled = static_cast<uint16_t>(scale_sample16(s, volume));
        loop[i] = static_cast<unsigned char>(scaled);
        loop[i + 1] = static_cast<unsigned char>(scaled >> 8);
    }
    return loop;
}

// Checks the capture as it stands against `pcm` looped and scaled by
// `volume`, having seen at least `minBytes` of the stream.
static void check_device_capture(const char* capturePath, const std::vector<unsigned char>& pcm, int32_t volume,
                                 size_t minBytes)
{
    std::vector<unsigned char> capture;
    REQUIRE(read_file(capturePath, &capture));
    std::vector<unsigned char> loop = expected_loop(pcm, volume);
    REQUIRE(capture_check_usable_loop(loop));
    CaptureCheck check = check_capture(capture, loop);
    note("volume %ld: %lu bytes captured: %lu of the stream in %lu stretches from byte %ld of the loop (%lu jumps), "
         "%lu of silence around it, %lu inside it",
         static_cast<long>(volume), static_cast<unsigned long>(capture.size()),
         static_cast<unsigned long>(check.streamBytes), static_cast<unsigned long>(check.stretches), check.firstAt,
         static_cast<unsigned long>(check.jumps), static_cast<unsigned long>(check.edgeBytes),
         static_cast<unsigned long>(check.gapBytes));
    std::string why = capture_verdict(check, minBytes, emulated());
    if (!why.empty())
        note("%s", why.c_str());
    CHECK(why.empty());
}

// Waits until the capture holds `bytes` of the stream, silence aside.
static bool wait_for_stream(const char* capturePath, size_t bytes)
{
    std::vector<unsigned char> capture;
    for (uint32_t waited = 0; waited < capture_wait_ms(); waited += STREAM_POLL_MS) {
        capture.clear();
        if (read_file(capturePath, &capture) && capture_stream_bytes(capture) >= bytes)
            return true;
        Sleep(STREAM_POLL_MS);
    }
    return false;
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
    if (!qzhost_play_unchecked(session, file.c_str(), err, sizeof err))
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
    CHECK(wait_for_stream(capturePath, PLAY_BYTES));
    CHECK(qzhost_quit(session, nullptr, 0));
    CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
    close_player(session);
    check_device_capture(capturePath, heard, heardVolume, PLAY_BYTES);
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

// 24-bit stereo packs 6 bytes a frame, and no whole number of frames makes
// 16384 bytes: the system, converting buffer by buffer, must still get every
// frame whole and in order. The 16-bit capture hears each sample's top 16
// bits, which are the 16-bit fixture; the low bytes below them vary.
static void samples_of_24_bits_play_in_whole_frames()
{
    const char* capturePath = device_capture();
    if (capturePath == nullptr)
        return;
    std::string dir;
    std::vector<std::string> files;
    std::vector<std::vector<unsigned char>> pcms;
    REQUIRE(make_fixtures("24-bit", &LOOP_FRAMES, 1, &dir, &files, &pcms));
    const std::vector<unsigned char>& heard = pcms[0];
    std::vector<unsigned char> wide;
    for (size_t i = 0; i + 1 < heard.size(); i += 2) {
        wide.push_back(static_cast<unsigned char>(i * 37));
        wide.push_back(heard[i]);
        wide.push_back(heard[i + 1]);
    }
    const PcmFormat format = {DEVICE_FORMAT.channels, DEVICE_FORMAT.rate, 24};
    REQUIRE(write_wav(files[0], format, wide));
    play_on_default_device(capturePath, files[0], QZHOST_VOLUME_UNSCALED, heard, QZHOST_VOLUME_UNSCALED);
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
    CHECK(wait_for_stream(capturePath, PLAY_BYTES / 4));
    // Only the device opened for the second file can bring the capture back.
    fs::remove(capturePath, ec);
    CHECK(file_size(capturePath) == -1);
    play_or_note(session, files[1]);
    CHECK(wait_for_stream(capturePath, PLAY_BYTES / 2));
    CHECK(qzhost_stop(session, nullptr, 0));
    long long stopped = settled_size(capturePath);
    CHECK(stopped >= static_cast<long long>(PLAY_BYTES / 2));
    Sleep(SETTLE_MS);
    CHECK_EQ(file_size(capturePath), stopped);
    check_device_capture(capturePath, pcms[1], QZHOST_VOLUME_UNSCALED, PLAY_BYTES / 2);
    CHECK(qzhost_quit(session, nullptr, 0));
    CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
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
    if (ec)
        note("cannot make %s: %s", wide.u8string().c_str(), ec.message().c_str());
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
        CHECK(!qzhost_play_unchecked(session, utf8.c_str(), err, sizeof err));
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
    {"samples_of_24_bits_play_in_whole_frames", samples_of_24_bits_play_in_whole_frames},
#ifdef _WIN32
    {"a_name_outside_the_ansi_code_page_plays_by_its_short_name",
     a_name_outside_the_ansi_code_page_plays_by_its_short_name},
#endif
};
const size_t WINDOWS_PLAYBACK_TEST_COUNT = sizeof WINDOWS_PLAYBACK_TESTS / sizeof WINDOWS_PLAYBACK_TESTS[0];
