// Queue and header semantics, on the capture backends.
#include "fixture.h"

#include <atomic>
#include <thread>

namespace {

// 300 buffers of this size go through the player test.
const size_t BUF_SIZE = 16384;

// The device keeps the header's address while it is queued, so `bufs` must not be resized while
// any buffer is queued.
struct Buffer {
    std::vector<BYTE> bytes;
    WAVEHDR hdr;
};

// Buffers long enough (a second each at 8 kHz) that they stay queued on
// the paced capture while a test works on them.
void make_buffers(std::vector<Buffer>& bufs, size_t count, size_t size)
{
    bufs.resize(count);
    for (size_t i = 0; i < count; ++i) {
        // Seeding each pattern with the buffer's index makes the buffers differ, so lost or
        // reordered bytes show in a comparison.
        fill_pattern(bufs[i].bytes, size, unsigned(i));
        // Zeroed flags mean unprepared, which the tests that expect dwFlags 0 rely on.
        memset(&bufs[i].hdr, 0, sizeof(WAVEHDR));
        bufs[i].hdr.lpData = reinterpret_cast<LPSTR>(bufs[i].bytes.data());
        bufs[i].hdr.dwBufferLength = DWORD(size);
    }
}

// 8-bit mono at 8000 Hz is 8000 bytes a second: 8000 bytes last a second and 80000 last ten.
const FormatRecord SLOW = pcm_format(WAVE_FORMAT_PCM, 1, 8000, 8);

}  // namespace

TEST_F(WaveOutTest, PlayerSequenceDeliversEveryByteInOrder)
{
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16)), MMSYSERR_NOERROR);
    size_t waited = 0;
    // Four buffers are kept in flight and 300 are written in all, waiting for a signal before each
    // refill.
    std::vector<BYTE> written = play_like_player(api, hwo, 4, BUF_SIZE, 300, [&] { waited = signals_wait(event, waited); });

    EXPECT_EQ(signals_of(event), 300u) << "one signal per finished buffer";
    ASSERT_EQ(list_dir(dir), std::vector<std::string>{"0001.wav"});
    WavFile wav = read_wav(dir + "/0001.wav");
    ASSERT_TRUE(wav.wellFormed) << wav.problem;
    ASSERT_EQ(wav.data.size(), written.size());
    EXPECT_TRUE(wav.data == written) << "the bytes arrived changed or out of order";
}

TEST_F(WaveOutTest, ResetHandsBackEveryQueuedBufferAsDone)
{
    use_backend("capture:" + dir);
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, SLOW), MMSYSERR_NOERROR);
    std::vector<Buffer> bufs;
    make_buffers(bufs, 3, 8000);
    for (Buffer& b : bufs) {
        ASSERT_EQ(api.prepare(hwo, &b.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(api.write(hwo, &b.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    // The reset comes right after three one-second buffers are queued on the paced sink, so most
    // of their audio is still pending. Every header must come back DONE and PREPARED with INQUEUE
    // cleared, with one signal each.
    ASSERT_EQ(api.reset(hwo), MMSYSERR_NOERROR);
    for (Buffer& b : bufs)
        EXPECT_EQ(b.hdr.dwFlags, WHDR_DONE | WHDR_PREPARED);
    EXPECT_EQ(signals_of(event), 3u);

    // What reached the file before the reset is the start of what was
    // written, and the device goes on from an empty queue.
    WavFile wav = read_wav(dir + "/0001.wav");
    ASSERT_TRUE(wav.wellFormed) << wav.problem;
    std::vector<BYTE> all;
    for (Buffer& b : bufs)
        all.insert(all.end(), b.bytes.begin(), b.bytes.end());
    // The file may hold any prefix of the written stream, including none of it.
    ASSERT_LE(wav.data.size(), all.size());
    EXPECT_TRUE(std::equal(wav.data.begin(), wav.data.end(), all.begin()));
    for (Buffer& b : bufs)
        EXPECT_EQ(api.unprepare(hwo, &b.hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, OutOfOrderCallsFailAndChangeNothing)
{
    use_backend("capture:" + dir);
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, SLOW), MMSYSERR_NOERROR);
    std::vector<Buffer> bufs;
    // Ten seconds of audio, so `queued` is still in the queue for every check below.
    make_buffers(bufs, 2, 80000);
    WAVEHDR& queued = bufs[0].hdr;
    WAVEHDR& loose = bufs[1].hdr;

    EXPECT_EQ(api.reset(hwo), MMSYSERR_NOERROR) << "reset with nothing queued";
    // A refused write leaves the flags as they were. Unpreparing an unprepared header and
    // preparing twice both succeed, while a header size one short is rejected.
    EXPECT_EQ(api.write(hwo, &loose, sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    EXPECT_EQ(loose.dwFlags, 0u);
    EXPECT_EQ(api.unprepare(hwo, &loose, sizeof(WAVEHDR)), MMSYSERR_NOERROR) << "unprepare of an unprepared header";
    EXPECT_EQ(loose.dwFlags, 0u);
    EXPECT_EQ(api.prepare(hwo, &loose, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(api.prepare(hwo, &loose, sizeof(WAVEHDR)), MMSYSERR_NOERROR) << "second prepare";
    EXPECT_EQ(loose.dwFlags, WHDR_PREPARED);
    EXPECT_EQ(api.prepare(hwo, &loose, sizeof(WAVEHDR) - 1), MMSYSERR_INVALPARAM);

    ASSERT_EQ(api.prepare(hwo, &queued, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    ASSERT_EQ(api.write(hwo, &queued, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    const DWORD inQueue = WHDR_PREPARED | WHDR_INQUEUE;
    EXPECT_EQ(queued.dwFlags, inQueue);
    // Every call that touches a queued header is refused, and so is close. The flags are unchanged
    // and no signal was sent.
    EXPECT_EQ(api.unprepare(hwo, &queued, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(api.prepare(hwo, &queued, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(api.write(hwo, &queued, sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(api.close(hwo), WAVERR_STILLPLAYING);
    EXPECT_EQ(queued.dwFlags, inQueue);
    EXPECT_EQ(signals_of(event), 0u);

    // Still open after the refused close.
    EXPECT_EQ(api.setVolume(hwo, 0x80008000u), MMSYSERR_NOERROR);
    // Only reset frees the queued header, which returns as PREPARED | DONE.
    EXPECT_EQ(api.reset(hwo), MMSYSERR_NOERROR);
    EXPECT_EQ(queued.dwFlags, WHDR_PREPARED | WHDR_DONE);
    EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, StaleAndForeignHandlesAreRefused)
{
    HWAVEOUT closed = nullptr;
    ASSERT_EQ(open(&closed, SLOW), MMSYSERR_NOERROR);
    ASSERT_EQ(api.close(closed), MMSYSERR_NOERROR);
    // A device opened after the close must not answer to the old handle.
    HWAVEOUT live = nullptr;
    ASSERT_EQ(open(&live, SLOW), MMSYSERR_NOERROR);
    // A handle value from a closed device is not handed out again to the next open.
    ASSERT_NE(live, closed);

    WAVEHDR hdr = {};
    // Null, a closed handle, and the address of unrelated memory must each be refused by every
    // call.
    for (HWAVEOUT h : {HWAVEOUT(nullptr), closed, reinterpret_cast<HWAVEOUT>(&hdr)}) {
        EXPECT_EQ(api.prepare(h, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(api.write(h, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(api.unprepare(h, &hdr, sizeof hdr), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(api.reset(h), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(api.setVolume(h, 0), MMSYSERR_INVALHANDLE);
        EXPECT_EQ(api.close(h), MMSYSERR_INVALHANDLE);
    }
    // None of the refused calls wrote to the header.
    EXPECT_EQ(hdr.dwFlags, 0u);
    EXPECT_EQ(api.close(live), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, NoLockIsHeldWhileSignalling)
{
    // A caller may call back into the device from whatever the signal
    // wakes; with a lock held, this would hang.
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, pcm_format(WAVE_FORMAT_PCM, 2, 44100, 16)), MMSYSERR_NOERROR);
    std::atomic<int> calls{0};
    // The hook runs as the device signals and calls back into it; 40 buffers must produce 40
    // completed calls.
    signals_set_hook([&](HANDLE) {
        EXPECT_EQ(api.setVolume(hwo, 0xFFFFFFFFu), MMSYSERR_NOERROR);
        ++calls;
    });
    size_t waited = 0;
    play_like_player(api, hwo, 4, 4096, 40, [&] { waited = signals_wait(event, waited); });
    signals_set_hook(nullptr);
    EXPECT_EQ(calls.load(), 40);
}

TEST_F(WaveOutTest, ResetSignalsWithoutLock)
{
    use_backend("capture:" + dir);
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, SLOW), MMSYSERR_NOERROR);
    std::vector<Buffer> bufs;
    make_buffers(bufs, 2, 80000);
    for (Buffer& b : bufs) {
        api.prepare(hwo, &b.hdr, sizeof(WAVEHDR));
        api.write(hwo, &b.hdr, sizeof(WAVEHDR));
    }
    std::atomic<int> calls{0};
    signals_set_hook([&](HANDLE) {
        // Both calls must succeed, including the first, which may come with bufs[0]'s signal.
        // Since unprepare refuses a queued header, reset must mark every header done before it
        // sends any signal.
        EXPECT_EQ(api.unprepare(hwo, &bufs[1].hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ++calls;
    });
    EXPECT_EQ(api.reset(hwo), MMSYSERR_NOERROR);
    signals_set_hook(nullptr);
    EXPECT_EQ(calls.load(), 2);
    // The unprepare from the hook cleared PREPARED, so only DONE is left.
    EXPECT_EQ(bufs[1].hdr.dwFlags, WHDR_DONE);
    api.unprepare(hwo, &bufs[0].hdr, sizeof(WAVEHDR));
    EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);
}

TEST_F(WaveOutTest, EmptyAndSplitFrameBuffersKeepTheByteStream)
{
    // 24-bit stereo: 6 bytes a frame, and none of these lengths but 0 ends
    // on a frame.
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(open(&hwo, pcm_format(WAVE_FORMAT_PCM, 2, 48000, 24)), MMSYSERR_NOERROR);
    std::vector<Buffer> bufs;
    // The sizes sum to 32784, which is 5464 whole frames. 16384 leaves a 4-byte partial frame, so
    // partial frames must carry across buffers, and the zero-length buffer must still come back
    // done.
    const size_t sizes[] = {16384, 0, 1, 5, 7, 16384, 3};
    bufs.resize(std::size(sizes));
    std::vector<BYTE> written;
    for (size_t i = 0; i < bufs.size(); ++i) {
        fill_pattern(bufs[i].bytes, sizes[i], unsigned(i + 100));
        written.insert(written.end(), bufs[i].bytes.begin(), bufs[i].bytes.end());
        bufs[i].hdr = {};
        bufs[i].hdr.lpData = reinterpret_cast<LPSTR>(bufs[i].bytes.data());
        bufs[i].hdr.dwBufferLength = DWORD(sizes[i]);
        ASSERT_EQ(api.prepare(hwo, &bufs[i].hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(api.write(hwo, &bufs[i].hdr, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    await_signals(bufs.size());
    for (Buffer& b : bufs)
        EXPECT_EQ(b.hdr.dwFlags, WHDR_DONE | WHDR_PREPARED);
    // The headers are still prepared, and close accepts them as they are.
    EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR) << "unprepare is not needed before close";
    WavFile wav = read_wav(dir + "/0001.wav");
    ASSERT_TRUE(wav.wellFormed) << wav.problem;
    EXPECT_TRUE(wav.data == written);
}

TEST_F(WaveOutTest, CallbackNullPlaysWithoutSignals)
{
    HWAVEOUT hwo = nullptr;
    FormatRecord f = pcm_format(WAVE_FORMAT_PCM, 1, 8000, 16);
    // Device 0 with CALLBACK_NULL has no event to wait on. The loop instead polls dwFlags with an
    // acquire load, since another thread sets WHDR_DONE.
    ASSERT_EQ(api.open(&hwo, 0, &f.wfx, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    std::vector<Buffer> bufs;
    make_buffers(bufs, 1, 1000);
    api.prepare(hwo, &bufs[0].hdr, sizeof(WAVEHDR));
    api.write(hwo, &bufs[0].hdr, sizeof(WAVEHDR));
    while (!(__atomic_load_n(&bufs[0].hdr.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE))
        std::this_thread::yield();
    EXPECT_EQ(api.close(hwo), MMSYSERR_NOERROR);
    EXPECT_EQ(read_wav(dir + "/0001.wav").data, bufs[0].bytes);
}
