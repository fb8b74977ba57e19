// Hostile inputs end to end: whatever a play command names, the player stays
// silent (or plays, where the file is valid), stays alive and takes the next
// command. Each case is followed by a valid play, which must reach the
// device.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "hostile_support.h"

// The two sizes tried below are FOUR_GIB and FOUR_GIB + 100, whose low 32-bit words are 0 and 100:
// a loader that kept only that word would see an empty file or one that looks like a 100-byte one.
static const uint64_t FOUR_GIB = 1ull << 32;

// A sparse file of `size` bytes that begins like a valid file, so that a
// loader which looked only at the size's low word would play it.
static bool make_sparse(const std::string& path, uint64_t size, bool* sparse)
{
    Bytes head = valid_wav(100);
    // truncate() extends the 100-byte head to `size` with a hole, so the file takes almost no disk
    // space yet reports the full size.
    if (!write_bytes(path, head) || truncate(path.c_str(), static_cast<off_t>(size)) != 0)
        return false;
    struct stat st;
    *sparse = stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_blocks) * 512 < (1u << 20);
    return true;
}

// Starts a player with default options, so it sits idle until a command comes.
static qzhost_session* start_idle()
{
    qzhost_options options;
    qzhost_options_init(&options);
    return start_player(&options);
}

struct Named {
    std::string what;
    std::string path;
    // True when the case must reach the device, false when it must leave it closed.
    bool plays;
};

static void check_each(qzhost_session* session, Scratch* scratch, const Named* cases, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const Named& c = cases[i];
        play_path(session, c.path);
        if (c.plays) {
            // Only a case that plays consumes a capture number; silent cases leave nextOpen where
            // it was.
            bool played = capture_appears(*scratch, scratch->nextOpen++);
            if (!played)
                note("%s: did not play", c.what.c_str());
            CHECK(played);
        } else {
            bool silent = stays_silent(*scratch);
            if (!silent)
                note("%s: opened the device", c.what.c_str());
            CHECK(silent);
        }
        // Runs after every case, played or refused, so a case that killed or wedged the player
        // fails here even if its own check passed.
        bool alive = answers_with_sound(session, scratch);
        if (!alive)
            note("%s: the next play was not taken", c.what.c_str());
        CHECK(alive);
    }
}

static void named_files_that_are_not_wave_files()
{
    Scratch s;
    REQUIRE(scratch_make("hostile-names", &s));
    const std::string dir = s.dir + "/";
    REQUIRE(mkfifo((dir + "fifo").c_str(), 0600) == 0);
    REQUIRE(write_bytes(dir + "empty.wav", Bytes()));
    Bytes valid = valid_wav(64);
    // One byte short of the 44-byte prefix below, so the header itself is cut.
    REQUIRE(write_bytes(dir + "43.wav", Bytes(valid.begin(), valid.begin() + 43)));
    REQUIRE(write_bytes(dir + "44.wav", Bytes(valid.begin(), valid.begin() + 44)));
    Bytes ff = riff(chunk("fmt ", 16, pcm_format(2, 44100, 16)));
    // The chunk declares 0xFFFFFFFF bytes but holds only 4000, and the case expects the file to
    // play.
    Bytes data = chunk("data", 0xFFFFFFFFu, Bytes(4000, 0x11));
    ff.insert(ff.end(), data.begin(), data.end());
    REQUIRE(write_bytes(dir + "data-ffffffff.wav", ff));
    Bytes bigCb = pcm_format(2, 44100, 16);
    // Appends a cbSize of 0xFFFF, making an 18-byte fmt body whose cbSize claims 65535 more bytes
    // that are not there; this file must still play.
    put16(bigCb, 0xFFFF);
    Bytes cb = riff(chunk("fmt ", 18, bigCb));
    data = chunk("data", 4000, Bytes(4000, 0x22));
    cb.insert(cb.end(), data.begin(), data.end());
    REQUIRE(write_bytes(dir + "cbsize.wav", cb));
    Bytes zero = riff(chunk("fmt ", 16, Bytes(16, 0)));
    data = chunk("data", 4000, Bytes(4000, 0x33));
    zero.insert(zero.end(), data.begin(), data.end());
    REQUIRE(write_bytes(dir + "zero-format.wav", zero));
    // An existing valid file whose name holds bytes that are not ASCII; the case expects it to
    // play.
    std::string nonAscii = dir + "\xc3\xa9t\xc3\xa9 \xff\xfe\x01.wav";
    REQUIRE(write_bytes(nonAscii, valid_wav(4000)));
    // Pads with 'n' until the full path is MAX_PATH - 1 characters long; no file of that name is
    // made.
    std::string long259 = dir + std::string(MAX_PATH - 1 - dir.size(), 'n');

    const Named cases[] = {
        {"missing file", dir + "missing.wav", false},
        {"directory", s.dir, false},
        {"FIFO without a writer", dir + "fifo", false},
        {"/dev/zero", "/dev/zero", false},
        {"/dev/urandom", "/dev/urandom", false},
        {"/proc/self/status", "/proc/self/status", false},
        {"/proc/cpuinfo", "/proc/cpuinfo", false},
        {"empty file", dir + "empty.wav", false},
        {"43 bytes", dir + "43.wav", false},
        {"44 bytes, no data", dir + "44.wav", false},
        {"data declaring 0xFFFFFFFF", dir + "data-ffffffff.wav", true},
        {"cbSize far beyond its body", dir + "cbsize.wav", true},
        {"all-zero format", dir + "zero-format.wav", false},
        {"non-ASCII bytes in the path", nonAscii, true},
        {"non-ASCII path of no file", dir + "\xff\xfe\x80.wav", false},
        {"259 characters, no such file", long259, false},
    };
    qzhost_session* session = start_idle();
    REQUIRE(session != nullptr);
    check_each(session, &s, cases, sizeof cases / sizeof cases[0]);

    // 260 bytes with no NUL: the player reads its first 259.
    std::string unterminated = long259 + "x";
    CHECK(qzhost_command_raw(session, QZHOST_CMD_PLAY, unterminated.c_str(), MAX_PATH, nullptr, 0));
    CHECK(stays_silent(s));
    CHECK(answers_with_sound(session, &s));
    quit_and_check(session);
    scratch_drop(s);
}

static void sparse_files_of_4_gib_and_more()
{
    Scratch s;
    REQUIRE(scratch_make("hostile-sparse", &s));
    const uint64_t sizes[] = {FOUR_GIB, FOUR_GIB + 100};
    qzhost_session* session = start_idle();
    REQUIRE(session != nullptr);
    for (uint64_t size : sizes) {
        std::string path = s.dir + "/sparse.wav";
        bool sparse = false;
        // When the filesystem cannot hold a sparse file, the test is skipped and the loop ends, so
        // the larger size is not tried either.
        if (!make_sparse(path, size, &sparse) || !sparse) {
            note("the temporary directory holds no sparse file of %llu bytes",
                 static_cast<unsigned long long>(size));
            skip_test("no sparse files here");
            unlink(path.c_str());
            break;
        }
        note("%llu bytes", static_cast<unsigned long long>(size));
        play_path(session, path);
        CHECK(stays_silent(s));
        CHECK(answers_with_sound(session, &s));
        // Removed before the next size reuses the same name.
        unlink(path.c_str());
    }
    quit_and_check(session);
    scratch_drop(s);
}

// Every prefix of a small valid file: those that still hold a whole block of
// data play, the others are refused.
static void every_truncation_of_a_valid_file()
{
    Scratch s;
    REQUIRE(scratch_make("hostile-truncation", &s));
    const Bytes whole = valid_wav(64);
    // 48 bytes: the 44-byte header plus 4 bytes of data, one whole block. Every shorter prefix
    // must be refused.
    const size_t FIRST_PLAYABLE = 44 + 4;
    qzhost_session* session = start_idle();
    REQUIRE(session != nullptr);
    int wrong = 0;
    // Runs n up to and including whole.size(), so the whole file is the last case.
    for (size_t n = 0; n <= whole.size(); n++) {
        std::string path = s.dir + "/cut" + std::to_string(n) + ".wav";
        REQUIRE(write_bytes(path, Bytes(whole.begin(), whole.begin() + n)));
        play_path(session, path);
        // nextOpen moves only for prefixes that must play, matching the one capture file that each
        // of them opens.
        bool ok = n >= FIRST_PLAYABLE ? capture_appears(s, s.nextOpen++) : stays_silent(s);
        if (!ok) {
            note("prefix of %zu bytes", n);
            wrong++;
        }
    }
    // Counting the bad prefixes, not failing at the first one, notes every wrong prefix in a
    // single run.
    CHECK_EQ(wrong, 0);
    CHECK(answers_with_sound(session, &s));
    quit_and_check(session);
    scratch_drop(s);
}

static void unreadable_file()
{
    // The test relies on mode 0 refusing the read, which root ignores.
    if (geteuid() == 0) {
        skip_test("running as root, which reads any file whatever its mode");
        return;
    }
    Scratch s;
    REQUIRE(scratch_make("hostile-mode", &s));
    std::string path = s.dir + "/locked.wav";
    REQUIRE(write_bytes(path, valid_wav(4000)));
    REQUIRE(chmod(path.c_str(), 0) == 0);
    qzhost_session* session = start_idle();
    REQUIRE(session != nullptr);
    play_path(session, path);
    CHECK(stays_silent(s));
    CHECK(answers_with_sound(session, &s));
    quit_and_check(session);
    scratch_drop(s);
}

// The file is read at each play command: what it holds then counts.
static void file_changed_between_two_plays()
{
    Scratch s;
    REQUIRE(scratch_make("hostile-changed", &s));
    std::string path = s.dir + "/changing.wav";
    REQUIRE(write_bytes(path, valid_wav(4000)));
    qzhost_session* session = start_idle();
    REQUIRE(session != nullptr);

    play_path(session, path);
    CHECK(capture_appears(s, s.nextOpen++));
    // 30 bytes is shorter than any header, so the second play of the same path must be refused,
    // which shows the player read the file again.
    REQUIRE(truncate(path.c_str(), 30) == 0);
    play_path(session, path);
    CHECK(stays_silent(s));

    std::string fresh = s.dir + "/fresh.wav";
    REQUIRE(write_bytes(fresh, valid_wav(8000)));
    // rename() puts a new file under the old name, so the next play must open it by name and find
    // a valid file.
    REQUIRE(rename(fresh.c_str(), path.c_str()) == 0);
    play_path(session, path);
    CHECK(capture_appears(s, s.nextOpen++));
    // The name freed by the rename is reused for 100 bytes of 0xEE, which are no wave file, and
    // that file then replaces the valid one.
    REQUIRE(write_bytes(fresh, Bytes(100, 0xEE)));
    REQUIRE(rename(fresh.c_str(), path.c_str()) == 0);
    play_path(session, path);
    CHECK(stays_silent(s));
    CHECK(answers_with_sound(session, &s));
    quit_and_check(session);
    scratch_drop(s);
}

// A host that bumps seq every millisecond: the player takes a command per
// pass, and still quits.
static void seq_changing_every_millisecond()
{
    Scratch s;
    REQUIRE(scratch_make("hostile-seq", &s));
    qzhost_session* session = start_idle();
    REQUIRE(session != nullptr);
    qzhost_block* block = qzhost_get_block(session);
    REQUIRE(block != nullptr);
    // The block's path and cmd stay fixed, so each change of seq by the bumper thread is a fresh
    // play command of the valid file.
    snprintf(block->path, sizeof block->path, "%s", s.valid.c_str());
    qzhost_block_store(block, QZHOST_FIELD_CMD, QZHOST_CMD_PLAY);
    std::atomic<bool> done{false};
    std::thread bumper([&] {
        for (uint32_t n = 0; !done.load(); n++) {
            qzhost_block_store(block, QZHOST_FIELD_SEQ, n);
            Sleep(1);
        }
    });
    Sleep(2000);
    // A timeout of 0 gives -1 while the player still runs, so this checks that it survived the two
    // seconds of commands.
    long alive = exit_code_within(session, 0);
    // Quit is sent while the bumper still changes seq: the player must end even under that stream
    // of commands.
    CHECK(qzhost_quit(session, nullptr, 0));
    done = true;
    bumper.join();
    CHECK_EQ(alive, -1);
    CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
    // Only the first capture is checked: at least one of the many plays reached the device.
    CHECK(capture_size(s, 1) > 0);
    close_player(session);
    scratch_drop(s);
}

static bool truncate_block(qzhost_session* session)
{
    std::string object = std::string("/") + qzhost_name(session);
    // Opens the player's shared block by the session's name, from outside the host library.
    int fd = shm_open(object.c_str(), O_RDWR, 0);
    if (fd < 0)
        return false;
    bool done = ftruncate(fd, 0) == 0;
    close(fd);
    return done;
}

// A host that truncates the block to nothing under the player, idle or
// playing: the block is gone, and the player ends in order with 0, as when
// its host ends, though its host still runs.
static void block_truncated_under_the_player()
{
    Scratch s;
    REQUIRE(scratch_make("hostile-truncated-block", &s));
    for (bool playing : {false, true}) {
        note(playing ? "playing" : "idle");
        qzhost_session* session = start_idle();
        REQUIRE(session != nullptr);
        if (playing) {
            play_path(session, s.valid);
            CHECK(capture_appears(s, s.nextOpen++));
        } else {
            // Checks that the idle player is running before the block is cut, so an exit seen
            // later is due to the truncation.
            CHECK_EQ(exit_code_within(session, ALIVE_WAIT_MS), -1);
        }
        // From here on the host's own view is gone too: only the player's
        // exit is looked at.
        bool truncated = truncate_block(session);
        CHECK(truncated);
        auto start = std::chrono::steady_clock::now();
        // When the truncation failed there is nothing to wait for, and -1 fails the check below.
        long code = truncated ? exit_code_within(session, exit_wait_ms()) : -1;
        note("exit code %ld, %lld ms after the truncation", code,
             static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count()));
        CHECK_EQ(code, 0);
        // Kills the player in case it did not exit, before the session is closed.
        qzhost_kill(session);
        close_player(session);
    }
    scratch_drop(s);
}

static bool shm_exists(const std::string& name)
{
    struct stat st;
    // POSIX shared memory objects appear as files under /dev/shm on Linux.
    return stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

// A host that was killed leaves its block behind on Linux. The host library
// removes, when it creates a block, those that its naming gave to processes
// that no longer run, and nothing else.
static void blocks_of_hosts_that_are_gone_are_removed()
{
    // The child exits at once and is reaped below, so its pid names a process that no longer runs.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    REQUIRE(child > 0 && waitpid(child, nullptr, 0) == child);
    const std::string gone = std::to_string(child);
    const std::string self = std::to_string(getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"qzmusic-" + gone + "-0", true},
        {"qzmusic-" + gone + "-4294967295", true},
        {"qzmusic-" + self + "-999999", false},  // this process runs
        {"qzmusic-1-999999", false},             // so does process 1
        {"qzmusic-" + gone + "-4294967296", false},
        {"qzmusic-" + gone + "-01", false},
        {"qzmusic-0" + gone + "-0", false},
        {"qzmusic-" + gone + "-0x", false},
        {"qzmusic-" + gone + "-", false},
        {"qzmusic-" + gone, false},
        {"qzmusic--" + gone + "-0", false},
        {"qzmusic-fuzz-" + gone + "-0", false},
        {"xqzmusic-" + gone + "-0", false},
    };
    int made = 0;
    for (const Case& c : cases) {
        // O_EXCL makes a leftover object of the same name fail here, and it is then not counted in
        // `made`.
        int fd = shm_open(("/" + c.name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            note("cannot make %s", c.name.c_str());
            continue;
        }
        close(fd);
        made++;
    }
    CHECK_EQ(made, sizeof cases / sizeof cases[0]);

    qzhost_options options;
    qzhost_options_init(&options);
    // The player quits at once; starting it is enough, since creating its block is what sweeps the
    // stale ones.
    options.quit = 1;
    qzhost_session* session = start_player(&options);
    // A CHECK, not a REQUIRE, so the loop below still unlinks every object made above.
    CHECK(session != nullptr);
    for (const Case& c : cases) {
        bool removed = !shm_exists(c.name);
        if (removed != c.removed)
            note("%s: %s", c.name.c_str(), removed ? "removed" : "kept");
        CHECK(removed == c.removed);
        // Unlinks each name whether or not it was removed, so no test object outlives the test.
        shm_unlink(("/" + c.name).c_str());
    }
    if (session != nullptr) {
        CHECK_EQ(exit_code_within(session, exit_wait_ms()), 0);
        close_player(session);
    }
}

const TestCase HOSTILE_TESTS[] = {
    {"named_files_that_are_not_wave_files", named_files_that_are_not_wave_files},
    {"sparse_files_of_4_gib_and_more", sparse_files_of_4_gib_and_more},
    {"every_truncation_of_a_valid_file", every_truncation_of_a_valid_file},
    {"unreadable_file", unreadable_file},
    {"file_changed_between_two_plays", file_changed_between_two_plays},
    {"seq_changing_every_millisecond", seq_changing_every_millisecond},
    {"block_truncated_under_the_player", block_truncated_under_the_player},
    {"blocks_of_hosts_that_are_gone_are_removed", blocks_of_hosts_that_are_gone_are_removed},
};
// Element count of the table, which main passes to the runner with it.
const size_t HOSTILE_TEST_COUNT = sizeof HOSTILE_TESTS / sizeof HOSTILE_TESTS[0];
