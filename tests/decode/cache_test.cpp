// The cache: keyed by content, written whole, shared by hosts decoding at
// once, bounded, and kept clean of what killed decoders leave.
#include "decode_wait.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace {

// Returns the entry path that `source` maps to without decoding anything; `present` tells whether
// that entry already exists, and a failed lookup is recorded as a test failure while the entry,
// left empty unless the call set it, is still returned.
std::string lookup(const std::string& source, bool* present)
{
    std::string entry;
    char err[512] = "";
    EXPECT_TRUE(qz_cache_lookup(source.c_str(), &entry, present, err, sizeof err)) << err;
    return entry;
}

// Sets both the access and modification times of `path` to `seconds` before now, so that the
// eviction tests can give each entry an age of their choosing.
void age(const std::string& path, long seconds)
{
    struct utimbuf t;
    t.actime = t.modtime = time(nullptr) - seconds;
    utime(path.c_str(), &t);
}

// Each test gets its own temporary folder: use_cache points XDG_CACHE_HOME at dir/cache, so
// entries land in dir/cache/qzmusic, and music.ogg holds one second of stereo 44.1 kHz Vorbis.
class Cache : public testing::Test {
protected:
    TempFolder dir;
    std::string cache;
    void SetUp() override
    {
        // Tests use `cache` as a prefix that entry paths must begin with, and they strip its
        // length plus one for the slash to get the bare names that files_in returns.
        cache = dir / "cache/qzmusic";
        use_cache(dir / "cache");
        write_wave(dir / "input.wav", test_signal(44100, 2, 44100));
        ASSERT_TRUE(encode(CODEC_VORBIS, dir / "input.wav", dir / "music.ogg"));
    }

    // Decodes the `i`th of a set of music files, each at a rate of its own
    // so that no two share an entry, and of about 700 KiB decoded; the
    // entry is added to `entries`.
    void decode_another(int i, std::vector<std::string>* entries)
    {
        // For i = 0 to 3 the rates are 44100, 43100, 42100 and 41100. Each file is 176400 stereo
        // 16-bit frames, or 705600 bytes of samples. input.wav is overwritten each time, but
        // music.ogg from SetUp is left alone.
        write_wave(dir / "input.wav", test_signal(44100 - 1000 * i, 2, 22050 * 8));
        std::string music = dir / ("music" + std::to_string(i) + ".ogg");
        ASSERT_TRUE(encode(CODEC_VORBIS, dir / "input.wav", music));
        DecodeEnd end = decode_to_end(music);
        ASSERT_EQ(end.state, QZ_DECODE_DONE) << end.result;
        entries->push_back(end.result);
    }
};

// Entries are keyed by content, not by path. A byte-identical copy maps to the same entry and
// finds it present. Re-encoding music.ogg as half a second gives a new key that is absent, and
// decoding it yields 22050 frames, so the old entry was not reused.
TEST_F(Cache, AChangedFileIsDecodedAgainAndACopyIsNot)
{
    DecodeEnd first = decode_to_end(dir / "music.ogg");
    ASSERT_EQ(first.state, QZ_DECODE_DONE) << first.result;
    EXPECT_EQ(first.result.compare(0, cache.size(), cache), 0) << first.result;
    bool present = false;
    run("cp '" + dir / "music.ogg" + "' '" + dir / "copy.ogg" + "'");
    EXPECT_EQ(lookup(dir / "copy.ogg", &present), first.result);
    EXPECT_TRUE(present);

    write_wave(dir / "input.wav", test_signal(44100, 2, 22050));
    ASSERT_TRUE(encode(CODEC_VORBIS, dir / "input.wav", dir / "music.ogg"));
    std::string changed = lookup(dir / "music.ogg", &present);
    EXPECT_NE(changed, first.result);
    EXPECT_FALSE(present);
    DecodeEnd second = decode_to_end(dir / "music.ogg");
    ASSERT_EQ(second.state, QZ_DECODE_DONE) << second.result;
    Pcm decoded;
    ASSERT_TRUE(read_wave(second.result, &decoded));
    EXPECT_EQ(decoded.frames(), 22050u);
}

// A lookup of an existing entry must refresh its modification time: aged an hour back, the entry
// must show a time within the last minute afterwards.
TEST_F(Cache, ALookupTouchesTheEntry)
{
    DecodeEnd end = decode_to_end(dir / "music.ogg");
    ASSERT_EQ(end.state, QZ_DECODE_DONE) << end.result;
    age(end.result, 3600);
    bool present = false;
    lookup(dir / "music.ogg", &present);
    struct stat st;
    ASSERT_EQ(stat(end.result.c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, time(nullptr) - 60);
}

// Two threads decode the same file at once. Both must end with the same entry, only one file may
// remain in the cache folder, with no temporary left over, and that file must hold all 44100
// frames.
TEST_F(Cache, TwoDecodesAtOnceLeaveOneWholeEntry)
{
    DecodeEnd ends[2];
    std::thread other([&] { ends[1] = decode_to_end(dir / "music.ogg"); });
    ends[0] = decode_to_end(dir / "music.ogg");
    other.join();
    for (const DecodeEnd& end : ends)
        ASSERT_EQ(end.state, QZ_DECODE_DONE) << end.result;
    EXPECT_EQ(ends[0].result, ends[1].result);
    EXPECT_EQ(files_in(cache).size(), 1u);
    Pcm decoded;
    ASSERT_TRUE(read_wave(ends[0].result, &decoded));
    EXPECT_EQ(decoded.frames(), 44100u);
}

TEST_F(Cache, ADecodeEndedEarlyLeavesNothing)
{
    // Long enough to be stopped half-way.
    write_wave(dir / "input.wav", test_signal(44100, 2, 44100 * 120));
    ASSERT_TRUE(encode(CODEC_FLAC, dir / "input.wav", dir / "long.flac"));
    char err[512] = "";
    std::string entry;
    bool present = false;
    ASSERT_TRUE(qz_cache_lookup((dir / "long.flac").c_str(), &entry, &present, err, sizeof err)) << err;
    QzDecode* decode = qz_decode_start(QZ_PLAYER, (dir / "long.flac").c_str(), entry, err, sizeof err);
    ASSERT_NE(decode, nullptr) << err;
    double fraction = 0;
    std::string result;
    // Polls in steps of 10 ms, at most 200 times, until some progress is reported; every poll must
    // still say RUNNING, so the decode is caught part-way.
    for (int i = 0; i < 200 && fraction == 0; i++)
        ASSERT_EQ(qz_decode_poll(decode, 10, &fraction, &result), QZ_DECODE_RUNNING);
    EXPECT_GT(fraction, 0.0);
    EXPECT_LT(fraction, 1.0);
    // Freeing a decode that is still running must leave the cache folder empty, holding neither an
    // entry nor a temporary file.
    qz_decode_free(decode);
    EXPECT_EQ(files_in(cache), std::vector<std::string>());
}

// Forking a child that exits at once and reaping it gives a process id that no live process holds,
// as a killed decoder's would.
TEST_F(Cache, TheTemporaryFileOfAKilledDecoderIsRemovedLater)
{
    bool present = false;
    std::string entry = lookup(dir / "music.ogg", &present);
    // A decoder that was killed (SIGKILL from outside) left its file: a
    // process that has ended, whose id no live process has.
    pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    waitpid(dead, nullptr, 0);
    // Temporary files are named as the entry plus "." and the process id plus ".part".
    std::string stale = entry + "." + std::to_string(dead) + ".part";
    run("head -c 1000 /dev/zero > '" + stale + "'");
    // One of a live decoder stays.
    std::string live = entry + "." + std::to_string(getpid()) + ".part";
    run("head -c 1000 /dev/zero > '" + live + "'");
    write_wave(dir / "input.wav", test_signal(44100, 2, 4410));
    ASSERT_TRUE(encode(CODEC_VORBIS, dir / "input.wav", dir / "other.ogg"));
    // Decoding a different file is what must clear the dead decoder's file; the entry for
    // music.ogg itself was only looked up, never written.
    DecodeEnd end = decode_to_end(dir / "other.ogg");
    ASSERT_EQ(end.state, QZ_DECODE_DONE) << end.result;
    std::vector<std::string> files = files_in(cache);
    EXPECT_EQ(std::count(files.begin(), files.end(), stale.substr(cache.size() + 1)), 0);
    EXPECT_EQ(std::count(files.begin(), files.end(), live.substr(cache.size() + 1)), 1);
}

// Entry 0 is two hours old, entry 1 one hour, entry 3 half an hour and entry 2 one minute.
// Together, 176400 + 705600 = 882000 bytes fit under 1048576, while any second large entry would
// exceed it.
TEST_F(Cache, EvictsTheOldestBeyondItsBoundButNeverOneInUse)
{
    // Four entries of about 700 KiB and one of 176 KiB; a bound of 1 MiB
    // holds only one of the four beside the last.
    std::vector<std::string> entries;
    for (int i = 0; i < 4; i++)
        ASSERT_NO_FATAL_FAILURE(decode_another(i, &entries));
    // Played long ago, but for the third, touched a minute ago (it plays).
    age(entries[0], 7200);
    age(entries[1], 3600);
    age(entries[2], 60);
    age(entries[3], 1800);
    // The bound is set only around this one decode, so the other tests run without one.
    setenv("QZMUSIC_CACHE_MAX_MB", "1", 1);
    DecodeEnd end = decode_to_end(dir / "music.ogg");
    unsetenv("QZMUSIC_CACHE_MAX_MB");
    ASSERT_EQ(end.state, QZ_DECODE_DONE) << end.result;
    // The expected names are sorted because files_in returns them sorted.
    std::vector<std::string> expected = {entries[2].substr(cache.size() + 1), end.result.substr(cache.size() + 1)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_in(cache), expected);
}

// Entries are aged 3600, 3540 and 3480 seconds, so entry 0 is the oldest. Against 2097152 bytes,
// two entries plus the new one come to 1587600, while all three plus the new one would be 2293200,
// so exactly the oldest must go.
TEST_F(Cache, KeepsWithinItsBoundOldestFirst)
{
    std::vector<std::string> entries;
    for (int i = 0; i < 3; i++) {
        ASSERT_NO_FATAL_FAILURE(decode_another(i, &entries));
        age(entries.back(), 3600 - 60 * i);
    }
    // Each entry is about 700 KiB: a bound of 2 MiB keeps the newest two of
    // the three and the one now written.
    setenv("QZMUSIC_CACHE_MAX_MB", "2", 1);
    DecodeEnd end = decode_to_end(dir / "music.ogg");
    unsetenv("QZMUSIC_CACHE_MAX_MB");
    ASSERT_EQ(end.state, QZ_DECODE_DONE) << end.result;
    std::vector<std::string> files = files_in(cache);
    EXPECT_EQ(std::count(files.begin(), files.end(), entries[0].substr(cache.size() + 1)), 0);
    EXPECT_EQ(files.size(), 3u);
}

// A bound of zero refuses any entry: the decode fails with a reason naming the source, the limit
// and the variable, and nothing is written to the cache.
TEST_F(Cache, AnEntryBeyondTheBoundIsRefused)
{
    setenv("QZMUSIC_CACHE_MAX_MB", "0", 1);
    DecodeEnd end = decode_to_end(dir / "music.ogg");
    unsetenv("QZMUSIC_CACHE_MAX_MB");
    EXPECT_EQ(end.state, QZ_DECODE_FAILED);
    EXPECT_EQ(end.result, dir / "music.ogg" + ": decodes to more than 0 MiB, the cache's limit (QZMUSIC_CACHE_MAX_MB)");
    EXPECT_EQ(files_in(cache), std::vector<std::string>());
}

// With the music's folder at mode 555, the decode must still succeed into the cache and add
// nothing beside the source. TempFolder restores write permission before removing it.
TEST_F(Cache, AReadOnlyMusicFolderIsDecodedIntoTheCache)
{
    mkdir((dir / "game").c_str(), 0755);
    run("cp '" + dir / "music.ogg" + "' '" + dir / "game/music.ogg" + "' && chmod 555 '" + dir / "game" + "'");
    DecodeEnd end = decode_to_end(dir / "game/music.ogg");
    ASSERT_EQ(end.state, QZ_DECODE_DONE) << end.result;
    EXPECT_EQ(end.result.compare(0, cache.size(), cache), 0);
    EXPECT_EQ(files_in(dir / "game"), std::vector<std::string>{"music.ogg"});
}

// Appending "/folder" until the path has at least 240 characters makes the lookup itself fail,
// with an error that gives this reason.
TEST_F(Cache, AFolderTooLongForThePlayerIsRefusedWithTheReason)
{
    std::string deep = dir.path;
    while (deep.size() < 240)
        deep += "/folder";
    run("mkdir -p '" + deep + "'");
    use_cache(deep);
    std::string entry;
    bool present = false;
    char err[512] = "";
    EXPECT_FALSE(qz_cache_lookup((dir / "music.ogg").c_str(), &entry, &present, err, sizeof err));
    EXPECT_NE(std::string(err).find("the cache folder's path is too long for the player"), std::string::npos) << err;
}

}  // namespace
