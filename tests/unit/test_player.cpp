// The start of playback, the player thread and the stop, against a scripted
// wave output device installed through the bound entry points.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fault.h"
#include "malloc_faults.h"
#include "playback/binding.h"
#include "playback/player.h"
#include "playback/state.h"

namespace {

// What the device was asked to do, one entry a call ("prepare 2").
using Calls = std::vector<std::string>;

// Written by whichever thread calls the fakes; a test reads it only after player_thread has
// returned on its own thread or the player thread has been stopped or waited on.
Calls g_calls;
// The count of entries, for a test thread that waits on the player thread.
std::atomic<size_t> g_callCount;
// Called after each entry is logged: a test's script for the device.
std::function<void(const std::string&)> g_script;
// Anything but MMSYSERR_NOERROR makes fake_open fail with the single entry "open failed" and no
// handle.
MMRESULT g_openResult;
// While true, fake_reset sleeps in 5 ms steps and does not return; atomic because the test thread
// clears it while the player thread polls it.
std::atomic<bool> g_resetBlocks;
// Header indices written and not yet finished; finish removes one, fake_reset marks all of them
// done.
std::vector<int> g_queued;

// A handle the fakes return and tests compare; nothing dereferences it.
HWAVEOUT const FAKE_DEVICE = reinterpret_cast<HWAVEOUT>(0x5157);

// Only meaningful for pointers into g_hdr.
int index_of(LPWAVEHDR h)
{
    return static_cast<int>(h - g_hdr);
}

// The script runs after the entry is logged, so it can finish headers, signal g_evt or set g_stop
// before the fake returns to the player.
void log_call(const std::string& call)
{
    g_calls.push_back(call);
    g_callCount = g_calls.size();
    if (g_script)
        g_script(call);
}

MMRESULT fake_open(LPHWAVEOUT device, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD flags)
{
    if (g_openResult != MMSYSERR_NOERROR) {
        log_call("open failed");
        return g_openResult;
    }
    // The player must ask for event notification, since it waits on g_evt for headers to come
    // back.
    EXPECT_EQ(flags, CALLBACK_EVENT);
    *device = FAKE_DEVICE;
    log_call("open");
    return MMSYSERR_NOERROR;
}

MMRESULT fake_set_volume(HWAVEOUT, DWORD volume)
{
    log_call("volume " + std::to_string(volume));
    return MMSYSERR_NOERROR;
}

MMRESULT fake_prepare(HWAVEOUT, LPWAVEHDR h, UINT size)
{
    EXPECT_EQ(size, sizeof(WAVEHDR));
    // Sets WHDR_PREPARED as the real call does, so later flag checks by the player see a prepared
    // header.
    h->dwFlags |= WHDR_PREPARED;
    log_call("prepare " + std::to_string(index_of(h)));
    return MMSYSERR_NOERROR;
}

MMRESULT fake_unprepare(HWAVEOUT, LPWAVEHDR h, UINT)
{
    h->dwFlags &= ~WHDR_PREPARED;
    log_call("unprepare " + std::to_string(index_of(h)));
    return MMSYSERR_NOERROR;
}

MMRESULT fake_write(HWAVEOUT, LPWAVEHDR h, UINT)
{
    // A written header loses WHDR_DONE and only gets it back through finish or fake_reset.
    h->dwFlags &= ~WHDR_DONE;
    g_queued.push_back(index_of(h));
    log_call("write " + std::to_string(index_of(h)));
    return MMSYSERR_NOERROR;
}

MMRESULT fake_reset(HWAVEOUT)
{
    while (g_resetBlocks.load())
        Sleep(5);
    // Every header still queued comes back done, so the unprepare calls that follow see finished
    // headers.
    for (int i : g_queued)
        g_hdr[i].dwFlags |= WHDR_DONE;
    g_queued.clear();
    log_call("reset");
    return MMSYSERR_NOERROR;
}

MMRESULT fake_close(HWAVEOUT)
{
    log_call("close");
    return MMSYSERR_NOERROR;
}

// The device has finished header i.
void finish(int i)
{
    // Does not signal g_evt: a script can finish several headers and then wake the player once.
    g_hdr[i].dwFlags |= WHDR_DONE;
    for (size_t k = 0; k < g_queued.size(); k++) {
        if (g_queued[k] == i) {
            g_queued.erase(g_queued.begin() + static_cast<long>(k));
            break;
        }
    }
}

// What every start does before its first wait: open, volume with all 32 bits set, then prepare and
// write for each header in index order.
Calls priming()
{
    Calls calls = {"open", "volume 4294967295"};
    for (int i = 0; i < NUM_BUFS; i++) {
        calls.push_back("prepare " + std::to_string(i));
        calls.push_back("write " + std::to_string(i));
    }
    return calls;
}

// Joins two expected call lists, e.g. priming() + teardown.
Calls operator+(Calls a, const Calls& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// PCM bytes are their own offset modulo 251, so a buffer shows where in the
// data it was filled from.
const DWORD PCM_LEN = 8 * BUF_SIZE + 1000;

BYTE pcm_byte(DWORD offset)
{
    return static_cast<BYTE>(offset % 251);
}

// True when buffer i holds the data from `offset` on.
bool buffer_from(int i, DWORD offset)
{
    for (DWORD k = 0; k < BUF_SIZE; k++) {
        // The expected byte wraps at PCM_LEN, so a fill running past the end of the data would be
        // checked as continuing from its start.
        if (g_buf[i][k] != pcm_byte((offset + k) % PCM_LEN))
            return false;
    }
    return true;
}

class Player : public ::testing::Test {
protected:
    // Every r_waveOut* entry point is replaced before any start, so no real device is touched; the
    // log, queue and script start empty.
    void SetUp() override
    {
        g_calls.clear();
        g_callCount = 0;
        g_queued.clear();
        g_script = nullptr;
        g_openResult = MMSYSERR_NOERROR;
        g_resetBlocks = false;
        r_waveOutOpen = fake_open;
        r_waveOutClose = fake_close;
        r_waveOutReset = fake_reset;
        r_waveOutPrepareHeader = fake_prepare;
        r_waveOutUnprepareHeader = fake_unprepare;
        r_waveOutWrite = fake_write;
        r_waveOutSetVolume = fake_set_volume;
        load_fake_file();
    }

    // g_resetBlocks is cleared first, otherwise a device left stuck by a test would keep this stop
    // from ending the thread.
    void TearDown() override
    {
        g_resetBlocks = false;
        stop_music();
        ASSERT_EQ(g_thread, nullptr);
    }

    // The state a successful load leaves: a file image with 16-bit PCM.
    static void load_fake_file()
    {
        // Allocated with malloc like a loaded image; a stop or a failed start is expected to free
        // it.
        g_file = static_cast<BYTE*>(malloc(PCM_LEN));
        for (DWORD k = 0; k < PCM_LEN; k++)
            g_file[k] = pcm_byte(k);
        // The data starts at the image's first byte, so data offsets and image offsets coincide.
        g_pcm = g_file;
        g_pcmLen = PCM_LEN;
        memset(&g_wfx, 0, sizeof g_wfx);
        g_wfx.wfx.wFormatTag = WAVE_FORMAT_PCM;
        g_wfx.wfx.nChannels = 2;
        g_wfx.wfx.nSamplesPerSec = 44100;
        g_wfx.wfx.nBlockAlign = 4;
        g_wfx.wfx.nAvgBytesPerSec = 44100 * 4;
        g_wfx.wfx.wBitsPerSample = 16;
    }

    // What start_music leaves for the thread, without starting it: the thread
    // procedure then runs on the test's own thread, call by call.
    static void prepare_thread_state()
    {
        for (int i = 0; i < NUM_BUFS; i++)
            g_buf[i] = static_cast<BYTE*>(malloc(BUF_SIZE));
        g_pos = 0;
        g_stop = 0;
        // Auto-reset and initially unsignalled: each SetEvent from a script releases exactly one
        // wait of the player.
        g_evt = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }

    // The state after a complete stop: no thread, event, buffers or PCM.
    static void expect_silent()
    {
        EXPECT_EQ(g_thread, nullptr);
        EXPECT_EQ(g_evt, nullptr);
        for (int i = 0; i < NUM_BUFS; i++)
            EXPECT_EQ(g_buf[i], nullptr) << "buffer " << i;
        EXPECT_EQ(g_file, nullptr);
        EXPECT_EQ(g_pcm, nullptr);
        EXPECT_EQ(g_pcmLen, 0u);
    }
};

TEST_F(Player, FailedOpenMakesNoOtherCallAndTouchesNoHeader)
{
    prepare_thread_state();
    g_openResult = WAVERR_BADFORMAT;
    // A byte pattern in every header, so any write to one shows below.
    memset(g_hdr, 0xAB, sizeof g_hdr);
    // Preset so the test shows that a failed open leaves the handle null.
    g_hwo = FAKE_DEVICE;

    // Runs the thread procedure on the test thread; it returns 0 even when the open fails.
    EXPECT_EQ(player_thread(nullptr), 0u);

    EXPECT_EQ(g_calls, Calls(1, "open failed"));
    EXPECT_EQ(g_hwo, nullptr);
    const BYTE* raw = reinterpret_cast<const BYTE*>(g_hdr);
    for (size_t k = 0; k < sizeof g_hdr; k++)
        ASSERT_EQ(raw[k], 0xAB) << "header byte " << k;
}

TEST_F(Player, StopBeforePrimingStillQueuesAllFourThenTearsDown)
{
    prepare_thread_state();
    // Set before priming, yet the expected calls show that the player still primes every header
    // before it looks at the flag.
    g_stop = 1;

    EXPECT_EQ(player_thread(nullptr), 0u);

    // Teardown order: reset first so queued headers return done, then unprepare each header in
    // index order, then close.
    Calls expected = priming() + Calls{"reset", "unprepare 0", "unprepare 1", "unprepare 2",
                                                             "unprepare 3", "close"};
    EXPECT_EQ(g_calls, expected);
    for (int i = 0; i < NUM_BUFS; i++) {
        // Header i was primed from offset i*BUF_SIZE, so priming reads the data in order.
        EXPECT_TRUE(buffer_from(i, static_cast<DWORD>(i) * BUF_SIZE)) << "buffer " << i;
        EXPECT_EQ(g_hdr[i].lpData, reinterpret_cast<LPSTR>(g_buf[i]));
        EXPECT_EQ(g_hdr[i].dwBufferLength, static_cast<DWORD>(BUF_SIZE));
        EXPECT_EQ(g_hdr[i].dwLoops, 0u);
    }
    EXPECT_EQ(g_hwo, nullptr);
}

TEST_F(Player, DeviceVolumeIsNeverTouchedWhenNotBound)
{
    prepare_thread_state();
    r_waveOutSetVolume = nullptr;
    g_stop = 1;

    player_thread(nullptr);

    for (const std::string& call : g_calls)
        EXPECT_EQ(call.find("volume"), std::string::npos);
    // Priming without its volume entry, plus reset, four unprepares and close.
    EXPECT_EQ(g_calls.size(), priming().size() - 1 + 6);
}

TEST_F(Player, RefillsEveryDoneHeaderInIndexOrderAndKeepsFileOrder)
{
    prepare_thread_state();
    bool primed = false;
    // After priming, headers 2 and 0 finish in that order with one signal; the stop comes once the
    // refill of header 2 has been written.
    g_script = [&primed](const std::string& call) {
        if (call == "write 3" && !primed) {
            primed = true;
            finish(2);
            finish(0);
            SetEvent(g_evt);
        } else if (call == "write 2" && primed) {
            g_stop = 1;
        }
    };

    player_thread(nullptr);

    // The scan goes by index, not by finishing order: header 0 takes the next data, 4*BUF_SIZE,
    // then header 2 takes 5*BUF_SIZE, each by unprepare, prepare and write; headers 1 and 3 keep
    // their primed data.
    Calls expected = priming() + Calls{"unprepare 0", "prepare 0", "write 0", "unprepare 2",
                                                             "prepare 2", "write 2", "reset", "unprepare 0",
                                                             "unprepare 1", "unprepare 2", "unprepare 3", "close"};
    EXPECT_EQ(g_calls, expected);
    EXPECT_TRUE(buffer_from(0, 4 * BUF_SIZE));
    EXPECT_TRUE(buffer_from(1, 1 * BUF_SIZE));
    EXPECT_TRUE(buffer_from(2, 5 * BUF_SIZE));
    EXPECT_TRUE(buffer_from(3, 3 * BUF_SIZE));
}

TEST_F(Player, StopBetweenUnprepareAndRefillLeavesThatHeaderAlone)
{
    prepare_thread_state();
    bool primed = false;
    g_script = [&primed](const std::string& call) {
        if (call == "write 3" && !primed) {
            primed = true;
            finish(1);
            SetEvent(g_evt);
        } else if (call == "unprepare 1" && primed) {
            // The stop lands after header 1 is unprepared and before it is prepared again.
            g_stop = 1;
        }
    };

    player_thread(nullptr);

    // Header 1 is neither refilled nor unprepared a second time; teardown unprepares only the
    // three still prepared.
    Calls expected = priming() + Calls{"unprepare 1", "reset", "unprepare 0", "unprepare 2",
                                                             "unprepare 3", "close"};
    EXPECT_EQ(g_calls, expected);
    EXPECT_TRUE(buffer_from(1, 1 * BUF_SIZE)) << "the stopped header was filled again";
}

TEST_F(Player, ScanWithNothingDoneChangesNothing)
{
    prepare_thread_state();
    // Several 100 ms time-outs pass with no header done before the stop.
    std::thread stopper([] {
        Sleep(350);
        g_stop = 1;
    });

    player_thread(nullptr);
    stopper.join();

    Calls expected = priming() + Calls{"reset", "unprepare 0", "unprepare 1", "unprepare 2",
                                                             "unprepare 3", "close"};
    EXPECT_EQ(g_calls, expected);
}

TEST_F(Player, StartThenStopReleasesEverythingAndKeepsPositionAndFormat)
{
    // 99 shows whether the script read the values at open at all.
    DWORD stopSeenAtOpen = 99;
    DWORD posSeenAtOpen = 99;
    // A stale flag and position before the start: start_music must reset both before the thread
    // opens the device.
    g_stop = 1;
    g_pos = 1234;
    g_script = [&](const std::string& call) {
        if (call == "open") {
            stopSeenAtOpen = static_cast<DWORD>(g_stop.load());
            posSeenAtOpen = g_pos;
        }
    };

    start_music();
    ASSERT_NE(g_thread, nullptr);
    // The atomic count lets the test thread wait until all priming writes are logged before
    // stopping.
    while (g_callCount < priming().size())
        Sleep(1);
    stop_music();

    EXPECT_EQ(stopSeenAtOpen, 0u);
    EXPECT_EQ(posSeenAtOpen, 0u);
    EXPECT_EQ(g_calls.back(), "close");
    expect_silent();
    EXPECT_EQ(g_stop.load(), 1);
    // The position after priming NUM_BUFS buffers is kept by the stop, as is the format.
    EXPECT_EQ(g_pos, static_cast<DWORD>(NUM_BUFS * BUF_SIZE));
    EXPECT_EQ(g_wfx.wfx.wBitsPerSample, 16);
    EXPECT_EQ(g_hwo, nullptr);
}

TEST_F(Player, StopAfterTheThreadEndedByItself)
{
    // The open fails, so the thread ends by itself without a stop.
    g_openResult = WAVERR_BADFORMAT;
    start_music();
    ASSERT_NE(g_thread, nullptr);
    // Waits on the thread handle, so the stop below finds the thread already ended.
    WaitForSingleObject(g_thread, INFINITE);

    stop_music();

    expect_silent();
    EXPECT_EQ(g_stop.load(), 1);
    EXPECT_EQ(g_calls, Calls(1, "open failed"));
}

TEST_F(Player, StopInTheSilentStateChangesNothingAndCanRepeat)
{
    // The first stop releases the image SetUp loaded; the flag is then cleared to show that later
    // stops leave it alone.
    stop_music();
    expect_silent();
    g_stop = 0;

    stop_music();
    stop_music();

    expect_silent();
    EXPECT_EQ(g_stop.load(), 0) << "a stop with no thread must not touch the flag";
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Player, FailedBufferAllocationReleasesWhatWasTaken)
{
    BYTE* file = g_file;
    // A marker value for the flag, which a start that fails before creating a thread must leave as
    // it is.
    g_stop = 7;
    malloc_faults_arm(3);  // the third allocation: buffer 2

    start_music();

    // Only the two allocations that succeeded after arming are recorded, and both must be freed,
    // along with the file image.
    std::vector<void*> taken = malloc_faults_taken();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_TRUE(malloc_faults_was_freed(taken[0]));
    EXPECT_TRUE(malloc_faults_was_freed(taken[1]));
    EXPECT_TRUE(malloc_faults_was_freed(file));
    expect_silent();
    EXPECT_EQ(g_stop.load(), 7) << "no thread existed: the flag is left as it was";
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(Player, FailedEventOrThreadCreationLeavesThePlayerSilent)
{
    for (qz_fault point : {QZ_FAULT_CREATE_EVENT, QZ_FAULT_CREATE_THREAD}) {
        SCOPED_TRACE(point == QZ_FAULT_CREATE_EVENT ? "event" : "thread");
        // The first round's failed start freed the image, so it is loaded again for the second.
        if (g_file == nullptr)
            load_fake_file();
        BYTE* file = g_file;
        malloc_faults_arm(0);
        qz_fault_arm(point, 1);

        start_music();
        qz_fault_arm(point, 0);

        std::vector<void*> taken = malloc_faults_taken();
        // Every buffer was allocated before the event or thread failed, and each must be freed
        // again.
        ASSERT_EQ(taken.size(), static_cast<size_t>(NUM_BUFS));
        for (void* p : taken)
            EXPECT_TRUE(malloc_faults_was_freed(p));
        EXPECT_TRUE(malloc_faults_was_freed(file));
        expect_silent();
        EXPECT_EQ(g_stop.load(), 0);
        EXPECT_TRUE(g_calls.empty());
    }
}

TEST_F(Player, StuckDeviceKeepsTheStateUntilALaterStopSucceeds)
{
    // The reset never returns, so the thread cannot finish its teardown.
    g_resetBlocks = true;
    start_music();
    while (g_callCount < priming().size())
        Sleep(1);

    stop_music();  // gives up after its bounded wait

    // After a stop that gave up, the thread is still running, so its handle, event, buffers and
    // image all stay allocated.
    ASSERT_NE(g_thread, nullptr);
    EXPECT_NE(g_evt, nullptr);
    for (int i = 0; i < NUM_BUFS; i++)
        EXPECT_NE(g_buf[i], nullptr);
    EXPECT_NE(g_file, nullptr);
    EXPECT_EQ(g_pcmLen, PCM_LEN);

    // Still stuck: a later stop keeps everything the thread can touch.
    stop_music();
    ASSERT_NE(g_thread, nullptr);
    EXPECT_NE(g_buf[0], nullptr);
    EXPECT_NE(g_file, nullptr);

    // Come unstuck: the next stop finds the thread ended and releases all.
    g_resetBlocks = false;
    // Lets the thread finish its teardown before the final stop.
    WaitForSingleObject(g_thread, INFINITE);
    stop_music();

    expect_silent();
    EXPECT_EQ(g_calls.back(), "close");
}

}  // namespace
