// The ALSA backend on the paced PCM (alsa_home.h) while it fails as a sound
// server's plugin fails: killed, gone and back, frozen. The caller is the
// player's loop: four buffers refilled as they come back. Every frame holds
// its own number, so what the PCM played shows where the stream went on.
#include "alsa_home.h"
#include "fixture.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const FormatRecord CD = pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16);
const size_t FRAME = 4;
const size_t BUFFER_FRAMES = 4096;  // the player's 16 KiB
const size_t QUEUED = 4;
// Far beyond the 100 ms a reset or close may take, and still short of the
// player's three seconds before it gives up on a stop.
const auto ANSWER_BOUND = std::chrono::seconds(2);

double seconds_since(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

size_t file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
}

std::vector<uint32_t> played_frames()
{
    std::ifstream in(alsa_output("qz_paced"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint32_t> frames(bytes.size() / FRAME);
    memcpy(frames.data(), bytes.data(), frames.size() * FRAME);
    return frames;
}

// Where the frame numbers jump: the starts of the runs of consecutive
// frames after the first.
std::vector<size_t> jumps(const std::vector<uint32_t>& frames)
{
    std::vector<size_t> at;
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i] != frames[i - 1] + 1)
            at.push_back(i);
    return at;
}

struct PlayerLoop {
    const WaveOutApi& api;
    HWAVEOUT hwo;
    HANDLE event;
    std::vector<std::vector<uint32_t>> bufs;
    std::vector<WAVEHDR> hdr;
    uint32_t next = 0;
    size_t seen = 0;

    PlayerLoop(const WaveOutApi& a, HWAVEOUT h, HANDLE e)
        : api(a), hwo(h), event(e), bufs(QUEUED, std::vector<uint32_t>(BUFFER_FRAMES)), hdr(QUEUED)
    {
        for (size_t i = 0; i < QUEUED; ++i) {
            hdr[i] = {};
            hdr[i].lpData = reinterpret_cast<LPSTR>(bufs[i].data());
            hdr[i].dwBufferLength = DWORD(BUFFER_FRAMES * FRAME);
            api.prepare(hwo, &hdr[i], sizeof(WAVEHDR));
            queue(i);
        }
    }

    void queue(size_t i)
    {
        for (uint32_t& f : bufs[i])
            f = next++;
        EXPECT_EQ(api.write(hwo, &hdr[i], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }

    // Refills what comes back until `done` or `limit` seconds; false then.
    bool run_until(const std::function<bool()>& done, double limit)
    {
        auto start = Clock::now();
        while (!done()) {
            if (seconds_since(start) > limit)
                return false;
            seen = signals_wait(event, seen);
            for (size_t i = 0; i < QUEUED; ++i)
                if (__atomic_load_n(&hdr[i].dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE)
                    queue(i);
        }
        return true;
    }

    void run_for(double secs)
    {
        auto start = Clock::now();
        run_until([&] { return seconds_since(start) >= secs; }, secs + 1);
    }

    void unprepare()
    {
        for (WAVEHDR& h : hdr)
            api.unprepare(hwo, &h, sizeof(WAVEHDR));
    }
};

// Runs `call` and returns its seconds, or fails the test and runs `release`
// to let it end when it takes longer than ANSWER_BOUND.
double timed(const char* what, const std::function<MMRESULT()>& call, const std::function<void()>& release)
{
    auto start = Clock::now();
    std::future<MMRESULT> result = std::async(std::launch::async, call);
    if (result.wait_for(ANSWER_BOUND) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return within 2 s";
        release();
    }
    EXPECT_EQ(result.get(), MMSYSERR_NOERROR) << what;
    double secs = seconds_since(start);
    printf("%s returned in %.0f ms\n", what, secs * 1000);
    return secs;
}

struct AlsaFaultTest : WaveOutTest {
    void SetUp() override
    {
        WaveOutTest::SetUp();
        set_paced_fault("");
        remove(alsa_output("qz_paced").c_str());
        remove(paced_stats().c_str());
        use_backend("alsa:qz_paced");
    }
    void TearDown() override
    {
        set_paced_fault("");
        WaveOutTest::TearDown();
    }

    bool playing_grows(PlayerLoop& loop, double limit)
    {
        size_t before = file_size(alsa_output("qz_paced"));
        return loop.run_until([&] { return file_size(alsa_output("qz_paced")) > before + BUFFER_FRAMES * FRAME; },
                              limit);
    }
};

}  // namespace

// A killed server's plugin fails every write and reports every prepare as
// done. The device thread must not retry for ever: the stream goes on in
// silence at the real rate, costing next to no processor time, and a reset
// and a close are answered at once.
TEST_F(AlsaFaultTest, WritesThatFailAfterEveryRecoveryCostNoProcessorTime)
{
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, CD), MMSYSERR_NOERROR);
    PlayerLoop loop(api, hwo, event);
    ASSERT_TRUE(playing_grows(loop, 5));
    set_paced_fault("xrun");
    loop.run_for(0.3);

    const double SPAN = 1.5;
    size_t signalled = signals_of(event);
    double cpu = cpu_seconds();
    auto start = Clock::now();
    loop.run_for(SPAN);
    double wall = seconds_since(start);
    double busy = (cpu_seconds() - cpu) / wall;
    double buffers = double(signals_of(event) - signalled);
    double realTime = wall * 44100 / BUFFER_FRAMES;
    printf("broken device: %.1f %% of a core, %.0f buffers back in %.2f s (%.1f at the real rate)\n", busy * 100,
           buffers, wall, realTime);
    EXPECT_LT(busy, 0.2);
    // Neither racing the caller nor holding its buffers.
    EXPECT_LE(buffers, realTime + QUEUED + 2);
    EXPECT_GE(buffers, realTime / 2);

    auto release = [] { set_paced_fault(""); };
    timed("reset", [&] { return api.reset(hwo); }, release);
    loop.unprepare();
    timed("close", [&] { return api.close(hwo); }, release);
}

// The server dies and comes back: the backend opens the PCM again by itself,
// and what is heard then is the stream going on from where the caller is,
// with no new open.
TEST_F(AlsaFaultTest, ServerThatComesBackIsPlayedToAgain)
{
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, CD), MMSYSERR_NOERROR);
    PlayerLoop loop(api, hwo, event);
    ASSERT_TRUE(playing_grows(loop, 5));
    set_paced_fault("gone");
    loop.run_for(1.0);
    size_t silent = file_size(alsa_output("qz_paced"));
    uint32_t lastBefore = loop.next;
    set_paced_fault("");
    auto back = Clock::now();
    bool heard = loop.run_until([&] { return file_size(alsa_output("qz_paced")) > silent + BUFFER_FRAMES * FRAME; }, 5);
    printf("music again %.0f ms after the server came back\n", seconds_since(back) * 1000);
    EXPECT_TRUE(heard) << "nothing played after the server came back";
    api.reset(hwo);
    loop.unprepare();
    EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);

    // One run before the server went and one after it came back, which
    // starts later in the stream than the first ended and than the caller
    // had written when the server returned.
    std::vector<uint32_t> frames = played_frames();
    std::vector<size_t> at = jumps(frames);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], 0u);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_GT(frames[at[0]], frames[at[0] - 1]);
    EXPECT_GE(frames[at[0]], lastBefore - QUEUED * BUFFER_FRAMES);
    EXPECT_GT(frames.size() - at[0], BUFFER_FRAMES);
}

// A frozen server: every call into its plugin waits. A reset and a close
// must still answer at once, and the PCM is closed once the server thaws.
TEST_F(AlsaFaultTest, FrozenServerHoldsUpNoResetOrClose)
{
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, CD), MMSYSERR_NOERROR);
    PlayerLoop loop(api, hwo, event);
    ASSERT_TRUE(playing_grows(loop, 5));
    set_paced_fault("block");
    loop.run_for(0.3);

    auto release = [] { set_paced_fault(""); };
    timed("reset", [&] { return api.reset(hwo); }, release);
    loop.unprepare();
    timed("close", [&] { return api.close(hwo); }, release);
    EXPECT_EQ(file_size(paced_stats()), 0u) << "closed while frozen";

    set_paced_fault("");
    auto thawed = Clock::now();
    while (file_size(paced_stats()) == 0 && seconds_since(thawed) < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(file_size(paced_stats()), 0u) << "never closed after the thaw";
}

// Which PCM a name means can be decided when ALSA reads its configuration,
// by a hook (a sound server's configuration loads only while the server
// runs). A PCM that was missing at the first open is found at the next one
// once the configuration has it, in the same process.
TEST_F(WaveOutTest, AlsaConfigurationIsReadAfreshAtEveryOpen)
{
    std::string top = dir + "/asound.conf";
    std::string late = dir + "/late.conf";
    std::string played = dir + "/late.raw";
    FILE* f = fopen(top.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "@hooks [ { func load files [ \"%s\" ] errors false } ]\n", late.c_str());
    fclose(f);
    const char* old = getenv("ALSA_CONFIG_PATH");
    std::string saved = old ? old : "";
    setenv("ALSA_CONFIG_PATH", top.c_str(), 1);
    use_backend("alsa:qz_late");

    HWAVEOUT hwo = nullptr;
    EXPECT_EQ(open(&hwo, CD), MMSYSERR_NODRIVER);
    f = fopen(late.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "pcm_type.qzpaced { lib \"%s\" }\npcm.qz_late { type qzpaced; file \"%s\" }\n", QZ_PACED_PLUGIN,
            played.c_str());
    fclose(f);
    EXPECT_EQ(open(&hwo, CD), MMSYSERR_NOERROR);
    if (hwo) {
        PlayerLoop loop(api, hwo, event);
        loop.run_until([&] { return file_size(played) > 0; }, 5);
        api.reset(hwo);
        loop.unprepare();
        EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);
    }
    if (old)
        setenv("ALSA_CONFIG_PATH", saved.c_str(), 1);
    else
        unsetenv("ALSA_CONFIG_PATH");
    EXPECT_GT(file_size(played), 0u);
}

// With QZMUSIC_DEBUG set, each device event is one line on standard error:
// a refused open with ALSA's reason, an open with its format, period and
// buffer, an underrun recovered, the device lost and back. Without it the
// same events write nothing.
TEST_F(AlsaFaultTest, DeviceEventsAreToldOnStandardErrorOnlyWhenAsked)
{
    const char* EVENTS[] = {"qzmusic: ALSA PCM \"qz_no_such_pcm\" not opened: No such file or directory",
                            "qzmusic: ALSA PCM \"qz_paced\" opened: S16_LE, 44100 Hz, 2 channels, period 4096 frames",
                            "qzmusic: ALSA PCM \"qz_paced\": underrun, recovered",
                            "qzmusic: ALSA PCM \"qz_paced\" lost: ",
                            "qzmusic: ALSA PCM \"qz_paced\" back"};
    for (bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "QZMUSIC_DEBUG=1" : "QZMUSIC_DEBUG unset");
        set_paced_fault("");
        std::string log = dir + (asked ? "/asked.log" : "/unasked.log");
        fflush(stderr);
        int saved = dup(STDERR_FILENO);
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        dup2(fd, STDERR_FILENO);
        close(fd);
        if (asked)
            setenv("QZMUSIC_DEBUG", "1", 1);

        use_backend("alsa:qz_no_such_pcm");
        HWAVEOUT hwo = nullptr;
        EXPECT_EQ(open(&hwo, CD), MMSYSERR_NODRIVER);
        use_backend("alsa:qz_paced");
        ASSERT_EQ(open(&hwo, CD), MMSYSERR_NOERROR);
        PlayerLoop loop(api, hwo, event);
        EXPECT_TRUE(playing_grows(loop, 5));
        set_paced_fault("xrun");
        loop.run_for(0.2);
        set_paced_fault("");
        EXPECT_TRUE(playing_grows(loop, 5));
        api.reset(hwo);
        loop.unprepare();
        EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);

        unsetenv("QZMUSIC_DEBUG");
        dup2(saved, STDERR_FILENO);
        close(saved);
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!asked) {
            EXPECT_EQ(text, "");
            continue;
        }
        printf("%s", text.c_str());
        for (const char* e : EVENTS)
            EXPECT_NE(text.find(e), std::string::npos) << e;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.rfind("qzmusic: ", 0), 0u) << line;
    }
}
