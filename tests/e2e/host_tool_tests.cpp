// The qzmusic-host tool as a user runs it: it checks a file before it sends
// it to the player, which reports nothing, and says what it plays or why it
// will not.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "capture_file.h"
#include "e2e.h"
#include "tool_process.h"
#include "wav_fixture.h"

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

static const PcmFormat FORMAT = {2, 44100, 16};
// Half a second: the tool names its length.
static const size_t FRAMES = 22050;
static const char GOOD_LINE[] = ": 44100 Hz, 16-bit, stereo, 0.50 s loop";
// More than one loop of the fixture.
static const size_t ENOUGH_BYTES = 44 + FRAMES * 4 + 16384;

struct ToolStage {
    std::string dir;
    std::string good;
    std::vector<unsigned char> pcm;
    std::string input;   // the tool's standard input
    std::string output;  // its standard output and error
};

static std::string in_dir(const ToolStage& stage, const char* name)
{
    return (fs::path(stage.dir) / name).string();
}

static bool make_tool_stage(const char* test, ToolStage* stage)
{
    fs::path dir = make_test_folder(test);
    std::error_code ec;
    if (dir.empty() || !fs::create_directories(dir / "capture", ec))
        return false;
    stage->dir = dir.string();
    stage->good = in_dir(*stage, "good.wav");
    stage->input = in_dir(*stage, "input.txt");
    stage->output = in_dir(*stage, "output.txt");
    stage->pcm = make_pcm16(FRAMES, FORMAT.channels, 3);
#ifdef _WIN32
    _putenv_s("QZMUSIC_WAVE_OUT", ("capture-fast:" + in_dir(*stage, "capture")).c_str());
#else
    setenv("QZMUSIC_WAVE_OUT", ("capture-fast:" + in_dir(*stage, "capture")).c_str(), 1);
#endif
    return write_wav(stage->good, FORMAT, stage->pcm) && write_bytes(stage->input, Bytes());
}

static void drop_tool_stage(const ToolStage& stage)
{
    remove_test_folder(stage.dir);
}

// Runs the tool to its end; its exit code, or -1 when it does not end.
static long run_tool(const ToolStage& stage, const std::vector<std::string>& args)
{
    ToolProcess* tool = tool_start(program_beside_self("qzmusic-host"), args, stage.input, stage.output);
    if (tool == nullptr) {
        note("cannot start qzmusic-host");
        return -1;
    }
    long code = tool_wait(tool, exit_wait_ms());
    tool_close(tool);
    return code;
}

struct BadFile {
    const char* name;
    Bytes bytes;
    const char* reason;
};

static std::vector<BadFile> bad_files()
{
    const char* text = "# qzmusic\n\nA text file, long enough to hold a RIFF header.\n";
    Bytes fmt = chunk("fmt ", 16, pcm_format(2, 44100, 16));
    Bytes data = chunk("data", 3, Bytes(3, 0x55));
    Bytes fmtAndData = fmt;
    fmtAndData.insert(fmtAndData.end(), data.begin(), data.end());
    Bytes fmtAndList = fmt;
    Bytes list = chunk("LIST", 8, Bytes(8, 0x22));
    fmtAndList.insert(fmtAndList.end(), list.begin(), list.end());
    // It starts as a WAVE does, so it is read as one.
    const char* start = "RIFF\x0c\0\0\0WAVE";
    Bytes short_wave(start, start + 12);
    short_wave.resize(20, 0);
    return {
        {"readme.md", Bytes(text, text + strlen(text)), "not a format qzmusic plays (WAVE, Ogg Vorbis, Opus, FLAC or MP3)"},
        {"short.wav", short_wave, "too short for a WAVE file (fewer than 44 bytes)"},
        {"no-data.wav", riff(fmtAndList), "no data chunk"},
        {"no-fmt.wav", riff(chunk("data", 400, Bytes(400, 0x11))), "no format chunk"},
        {"part-block.wav", riff(fmtAndData), "no whole sample block in its data chunk"},
    };
}

struct Unopenable {
    std::string path;
    const char* reason;
};

#ifndef _WIN32
// Root reads any file whatever its permissions, unless the program runs
// without that power; setpriv gives it that.
static const char SETPRIV[] = "/usr/bin/setpriv";

static bool reads_everything()
{
    return geteuid() == 0;
}
#endif

// Files that the player cannot even open, each for a reason of its own.
static std::vector<Unopenable> unopenable_files(const ToolStage& stage)
{
    std::vector<Unopenable> files = {
        {in_dir(stage, "missing.wav"), "no such file"},
        {in_dir(stage, "good.wav/inside.wav"), "no such file"},
        {in_dir(stage, "capture"), "is a directory"},
    };
#ifndef _WIN32
    std::string pipe = in_dir(stage, "pipe.wav");
    if (mkfifo(pipe.c_str(), 0600) == 0)
        files.push_back({pipe, "not a regular file"});
    std::string locked = in_dir(stage, "locked.wav");
    if (reads_everything() && access(SETPRIV, X_OK) != 0)
        note("no %s to run the tool without root's reading of every file: no unreadable file", SETPRIV);
    else if (write_wav(locked, FORMAT, stage.pcm) && chmod(locked.c_str(), 0) == 0)
        files.push_back({locked, "permission denied"});
#endif
    return files;
}

// `play BAD` fails with the file's name and the reason, before any player
// is started: the player named is no program, so trying to start it would
// show as an error of its own.
static void play_refuses_a_bad_file_without_starting_a_player()
{
    ToolStage stage;
    REQUIRE(make_tool_stage("tool-bad", &stage));
    std::string notAPlayer = in_dir(stage, "not-a-player.txt");
    REQUIRE(write_bytes(notAPlayer, Bytes(10, 'x')));
    std::vector<Unopenable> files;
    for (const BadFile& f : bad_files()) {
        REQUIRE(write_bytes(in_dir(stage, f.name), f.bytes));
        files.push_back({in_dir(stage, f.name), f.reason});
    }
    for (const Unopenable& f : unopenable_files(stage))
        files.push_back(f);
    std::string program = program_beside_self("qzmusic-host");
    std::vector<std::string> start;
#ifndef _WIN32
    if (reads_everything() && access(SETPRIV, X_OK) == 0) {
        start = {"--bounding-set", "-dac_override,-dac_read_search", "--", program};
        program = SETPRIV;
    }
#endif
    for (const Unopenable& f : files) {
        std::vector<std::string> args = start;
        args.insert(args.end(), {"--player", notAPlayer, "play", f.path});
        ToolProcess* process = tool_start(program, args, stage.input, stage.output);
        REQUIRE(process != nullptr);
        CHECK_EQ(tool_wait(process, exit_wait_ms()), 1);
        tool_close(process);
        std::string expected = "qzmusic-host: cannot play " + f.path + ": " + f.reason + "\n";
        std::string output = read_text(stage.output);
        if (output != expected)
            note("got \"%s\", expected \"%s\"", output.c_str(), expected.c_str());
        CHECK(output == expected);
    }
    drop_tool_stage(stage);
}

// A command line that can't be used is refused with exit code 2 and one
// line that names what is wrong with it, before any player is started.
static void a_bad_command_line_is_named()
{
    ToolStage stage;
    REQUIRE(make_tool_stage("tool-usage", &stage));
    std::string notAPlayer = in_dir(stage, "not-a-player.txt");
    REQUIRE(write_bytes(notAPlayer, Bytes(10, 'x')));
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--bogus", "play", stage.good}, "unknown option --bogus"},
        {{"play"}, "play needs a FILE"},
        {{"play", stage.good, "again.wav"}, "play takes one FILE, not also again.wav"},
        {{"interactive", "now"}, "interactive takes no argument, not now"},
        {{"jump"}, "unknown command jump"},
        {{"--volume"}, "--volume needs a value"},
        {{"--volume", "loud", "play", stage.good}, "--volume needs a percentage of 0 or more, not loud"},
        {{"--volume", "50", "--raw-volume", "100", "play", stage.good},
         "--volume and --raw-volume both set the volume: give one of them"},
        {{"--raw-volume", "100", "--volume", "50"}, "--volume and --raw-volume both set the volume: give one of them"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--player", notAPlayer};
        args.insert(args.end(), c.args.begin(), c.args.end());
        CHECK_EQ(run_tool(stage, args), 2);
        std::string expected = "qzmusic-host: " + c.says + " (see qzmusic-host --help)\n";
        std::string output = read_text(stage.output);
        if (output != expected)
            note("got \"%s\", expected \"%s\"", output.c_str(), expected.c_str());
        CHECK(output == expected);
    }
    drop_tool_stage(stage);
}

// A good file is announced with its format and length, and plays.
static void play_names_the_format_and_plays()
{
    ToolStage stage;
    REQUIRE(make_tool_stage("tool-good", &stage));
    ToolProcess* tool = tool_start(program_beside_self("qzmusic-host"), {"--player", player_path(), "play", stage.good},
                                   stage.input, stage.output);
    REQUIRE(tool != nullptr);
    std::string expected = "playing " + stage.good + GOOD_LINE + "\n";
    for (uint32_t waited = 0; read_text(stage.output).size() < expected.size() && waited < exit_wait_ms(); waited += 10)
        Sleep(10);
#ifdef _WIN32
    tool_interrupt(tool);
    tool_wait(tool, exit_wait_ms());
#else
    std::string capture = in_dir(stage, "capture/0001.wav");
    CHECK(wait_for_size(capture, ENOUGH_BYTES));
    tool_interrupt(tool);
    CHECK_EQ(tool_wait(tool, exit_wait_ms()), 0);
    Capture played;
    CHECK(read_capture(capture, ENOUGH_BYTES, &played));
    CHECK(played.data.size() > stage.pcm.size());
    CHECK_EQ(first_mismatch16(played.data, stage.pcm, QZHOST_VOLUME_UNSCALED), -1);
#endif
    tool_close(tool);
    std::string output = read_text(stage.output);
    if (output != expected)
        note("got \"%s\", expected \"%s\"", output.c_str(), expected.c_str());
    CHECK(output == expected);
    drop_tool_stage(stage);
}

// Interactive: each bad file gets an error answer, and the session goes on.
static void interactive_answers_bad_files_with_errors()
{
    ToolStage stage;
    REQUIRE(make_tool_stage("tool-interactive", &stage));
    std::string script, expected = "ready (play FILE, stop, volume PCT, rawvolume N, quit)\n";
    for (const BadFile& f : bad_files()) {
        std::string path = in_dir(stage, f.name);
        REQUIRE(write_bytes(path, f.bytes));
        script += "play " + path + "\n";
        expected += "error: cannot play " + path + ": " + f.reason + "\n";
    }
    script += "play " + stage.good + "\nquit\n";
    expected += "ok playing " + stage.good + GOOD_LINE + "\nok quit\n";
    REQUIRE(write_bytes(stage.input, Bytes(script.begin(), script.end())));
    CHECK_EQ(run_tool(stage, {"--player", player_path(), "interactive"}), 0);
    std::string output = read_text(stage.output);
    if (output != expected)
        note("got \"%s\", expected \"%s\"", output.c_str(), expected.c_str());
    CHECK(output == expected);
    drop_tool_stage(stage);
}

// Both programs say their version and a short usage that points to their
// manual page; the player does on Linux, where a terminal can see it. The
// Windows player has no console: there the argument is a command line it
// cannot use.
static void both_programs_say_their_version_and_usage()
{
    ToolStage stage;
    REQUIRE(make_tool_stage("tool-version", &stage));
    std::string tool = program_beside_self("qzmusic-host"), player = player_path();
    struct Case {
        std::string program;
        const char* arg;
        long code;
        bool whole;                     // says[0] is the whole output
        std::vector<std::string> says;  // each in the output; none: no output
    };
    const Case cases[] = {
        {tool, "--version", 0, true, {std::string("qzmusic-host ") + QZ_VERSION + "\n"}},
        {tool, "--help", 0, false, {"usage: qzmusic-host", "QZMUSIC_WAVE_OUT", "QZMUSIC_DEBUG", "qzmusic-host(1)"}},
#ifdef _WIN32
        {player, "--version", 1, false, {}},
        {player, "--help", 1, false, {}},
#else
        {player, "--version", 0, true, {std::string("qzmusic ") + QZ_VERSION + "\n"}},
        {player, "--help", 0, false, {"usage: qzmusic NAME HOSTPID\n", "qzmusic(1)"}},
#endif
    };
    for (const Case& c : cases) {
        ToolProcess* process = tool_start(c.program, {c.arg}, stage.input, stage.output);
        REQUIRE(process != nullptr);
        CHECK_EQ(tool_wait(process, exit_wait_ms()), c.code);
        tool_close(process);
        std::string output = read_text(stage.output);
        CHECK(c.says.empty() == output.empty());
        for (const std::string& part : c.says)
            if (output.find(part) == std::string::npos) {
                note("%s %s: no \"%s\" in \"%s\"", c.program.c_str(), c.arg, part.c_str(), output.c_str());
                CHECK(false);
            }
        if (c.whole)
            CHECK(output == c.says[0]);
    }
    drop_tool_stage(stage);
}

#ifndef _WIN32

// Waits until the tool's output holds `text`.
static bool output_shows(const ToolStage& stage, const std::string& text)
{
    for (uint32_t waited = 0; waited < exit_wait_ms(); waited += 10) {
        if (read_text(stage.output).find(text) != std::string::npos)
            return true;
        Sleep(10);
    }
    note("no \"%s\" in \"%s\"", text.c_str(), read_text(stage.output).c_str());
    return false;
}

// The tool, and in interactive mode the pipe that this test writes its
// standard input into.
struct InteractiveTool {
    ToolProcess* process;
    int input;
};

// The tool on the player: interactive, with a pipe for its standard input,
// or playing the good file.
static bool start_in_mode(const ToolStage& stage, bool interactive, InteractiveTool* tool)
{
    std::string input = stage.input;
    std::vector<std::string> args = {"--player", player_path(), "play", stage.good};
    tool->input = -1;
    if (interactive) {
        input = in_dir(stage, "input.pipe");
        args.resize(2);
        // Opened for reading too, so that neither this open nor the tool's
        // waits for the other end.
        if (mkfifo(input.c_str(), 0600) != 0 || (tool->input = open(input.c_str(), O_RDWR)) < 0)
            return false;
    }
    tool->process = tool_start(program_beside_self("qzmusic-host"), args, input, stage.output);
    if (tool->process == nullptr && tool->input >= 0)
        close(tool->input);
    return tool->process != nullptr;
}

// Its exit code, or -1 when it does not end; then it is released.
static long end_of(InteractiveTool* tool)
{
    long code = tool_wait(tool->process, exit_wait_ms());
    tool_close(tool->process);
    if (tool->input >= 0)
        close(tool->input);
    return code;
}

static bool send_line(const InteractiveTool& tool, const std::string& line)
{
    std::string text = line + "\n";
    return write(tool.input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// The blocks in /dev/shm that the tool with process id `pid` has made.
static std::vector<std::string> blocks_of(int pid)
{
    std::vector<std::string> blocks;
    std::error_code ec;
    std::string prefix = "qzmusic-" + std::to_string(pid) + "-";
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev/shm", ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            blocks.push_back(entry.path().string());
    return blocks;
}

// Gone, or a zombie that nobody has reaped yet: either way it has ended.
static bool process_ends(int pid)
{
    for (uint32_t waited = 0; waited < exit_wait_ms(); waited += 10) {
        std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat.compare(close, 3, ") Z") == 0))
            return true;
        Sleep(10);
    }
    return false;
}

// Ctrl-C or SIGTERM end the tool in order in either mode, also while the
// interactive mode waits for input: the player is asked to quit and has
// ended, the block is released, the tool says its usual last line and
// exits with 0.
static void an_interrupt_ends_the_tool_in_order()
{
    struct Case {
        bool interactive;
        int signal;
    };
    const Case cases[] = {{true, SIGINT}, {true, SIGTERM}, {false, SIGTERM}};
    for (const Case& c : cases) {
        note("%s, %s", c.interactive ? "interactive" : "play", sigabbrev_np(c.signal));
        ToolStage stage;
        REQUIRE(make_tool_stage("tool-interrupt", &stage));
        std::string playing = stage.good + GOOD_LINE + "\n";
        InteractiveTool tool;
        REQUIRE(start_in_mode(stage, c.interactive, &tool));
        std::string expected = "playing " + playing;
        if (c.interactive) {
            REQUIRE(send_line(tool, "play " + stage.good));
            expected = "ready (play FILE, stop, volume PCT, rawvolume N, quit)\nok " + expected + "ok quit\n";
        }
        CHECK(output_shows(stage, playing));
        CHECK(wait_for_size(in_dir(stage, "capture/0001.wav"), ENOUGH_BYTES));
        int toolPid = tool_pid(tool.process), player = tool_child(tool.process);
        CHECK(player > 0);
        CHECK_EQ(blocks_of(toolPid).size(), 1u);

        kill(toolPid, c.signal);
        CHECK_EQ(end_of(&tool), 0);
        std::string output = read_text(stage.output);
        if (output != expected)
            note("got \"%s\", expected \"%s\"", output.c_str(), expected.c_str());
        CHECK(output == expected);
        CHECK(blocks_of(toolPid).empty());
        CHECK(player <= 0 || process_ends(player));
        drop_tool_stage(stage);
    }
}

// A player that a signal ends is reported with the signal's name, at once
// also while the interactive mode waits for input, and the tool exits with 1.
static void a_player_killed_by_a_signal_is_named()
{
    struct Case {
        bool interactive;
        int signal;
        const char* says;
    };
    const Case cases[] = {
        {false, SIGKILL, "qzmusic-host: the player was killed by SIGKILL\n"},
        {false, SIGTERM, "qzmusic-host: the player was killed by SIGTERM\n"},
        {true, SIGKILL, "error: the player was killed by SIGKILL\n"},
    };
    for (const Case& c : cases) {
        ToolStage stage;
        REQUIRE(make_tool_stage("tool-killed", &stage));
        InteractiveTool tool;
        REQUIRE(start_in_mode(stage, c.interactive, &tool));
        std::string expected = c.interactive ? "ready (play FILE, stop, volume PCT, rawvolume N, quit)\n"
                                             : "playing " + stage.good + GOOD_LINE + "\n";
        CHECK(output_shows(stage, expected));
        int player = tool_child(tool.process);
        REQUIRE(player > 0);
        kill(player, c.signal);
        CHECK_EQ(end_of(&tool), 1);
        expected += c.says;
        std::string output = read_text(stage.output);
        if (output != expected)
            note("got \"%s\", expected \"%s\"", output.c_str(), expected.c_str());
        CHECK(output == expected);
        drop_tool_stage(stage);
    }
}

// A player that can't find its wave output library ends at once; the tool
// says which file it looked for: the one in QZMUSIC_SYSTEM_DIR, or the one
// in the library folder of the player's real place (a link to the player
// leads there).
static void a_missing_wave_output_library_is_named()
{
    ToolStage stage;
    REQUIRE(make_tool_stage("tool-no-library", &stage));
    std::error_code ec;
    fs::path root = fs::canonical(stage.dir, ec);
    REQUIRE(!ec);
    REQUIRE(fs::create_directories(root / "bin", ec) && fs::create_directories(root / "links", ec) &&
            fs::create_directories(root / "empty", ec));
    fs::path copy = root / "bin" / "qzmusic";
    REQUIRE(fs::copy_file(player_path(), copy, ec));
    fs::create_symlink(copy, root / "links" / "qzmusic", ec);
    REQUIRE(!ec);
    std::string ownLibrary = (root / "bin" / QZ_SYSTEM_DIR_FROM_BIN / "winmm.dll").lexically_normal().string();
    struct Case {
        std::string player;
        std::string systemDir;  // QZMUSIC_SYSTEM_DIR, empty: unset
        std::string library;
    };
    const Case cases[] = {
        {copy.string(), "", ownLibrary},
        {(root / "links" / "qzmusic").string(), "", ownLibrary},
        {player_path(), (root / "empty").string(), (root / "empty" / "winmm.dll").string()},
    };
    // Play mode checks the output before it starts the player; the
    // interactive mode starts the player first, which then fails.
    REQUIRE(write_bytes(stage.input, Bytes()));
    for (const Case& c : cases) {
        set_env("QZMUSIC_SYSTEM_DIR", c.systemDir);
        CHECK_EQ(run_tool(stage, {"--player", c.player, "play", stage.good}), 1);
        std::string expected = "qzmusic-host: cannot play " + stage.good + ": no wave output library at " + c.library + "\n";
        std::string output = read_text(stage.output);
        if (output != expected)
            note("got \"%s\", expected \"%s\"", output.c_str(), expected.c_str());
        CHECK(output == expected);

        CHECK_EQ(run_tool(stage, {"--player", c.player, "interactive"}), 1);
        expected = "qzmusic-host: player " + c.player + " failed to start: it found no wave output library at " +
                   c.library + "\n";
        output = read_text(stage.output);
        if (output != expected)
            note("got \"%s\", expected \"%s\"", output.c_str(), expected.c_str());
        CHECK(output == expected);
    }
    set_env("QZMUSIC_SYSTEM_DIR", "");
    drop_tool_stage(stage);
}
// An output that will not play the file, and the one-line reason: the
// tool refuses before it commands the player, the interactive mode answers
// with an error, and qzhost_check_output gives the same reason.
struct RefusedOutput {
    const char* what;
    std::string waveOut;  // QZMUSIC_WAVE_OUT
    std::string file;
    std::string reason;   // the whole reason, or its start when `prefixOnly`
    bool prefixOnly;      // ALSA's own words follow
};

static bool reason_matches(const std::string& got, const RefusedOutput& c, const std::string& head,
                           const std::string& tail)
{
    std::string expected = head + c.reason;
    if (!c.prefixOnly)
        return got == expected + tail;
    if (got.size() <= expected.size() + tail.size() || got.compare(0, expected.size(), expected) != 0 ||
        got.compare(got.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    // One line: ALSA's words hold no line break.
    return got.substr(expected.size(), got.size() - expected.size() - tail.size()).find('\n') == std::string::npos;
}

static void refuses_an_output_that_will_not_play()
{
    ToolStage stage;
    REQUIRE(make_tool_stage("tool-output", &stage));
    std::string capture = in_dir(stage, "capture");
    // No usable default: an ALSA configuration that defines no PCM at all.
    std::string emptyConfig = in_dir(stage, "empty-alsa.conf");
    REQUIRE(write_bytes(emptyConfig, Bytes()));
    // A 14-byte fmt record: no bits per sample.
    std::string shortFmt = in_dir(stage, "short-fmt.wav");
    Bytes fmt14 = pcm_format(2, 44100, 16);
    fmt14.resize(14);
    Bytes body = chunk("fmt ", 14, fmt14);
    Bytes data = chunk("data", 4000, Bytes(4000, 0x11));
    body.insert(body.end(), data.begin(), data.end());
    REQUIRE(write_bytes(shortFmt, riff(body)));
    // IMA ADPCM in three channels.
    std::string adpcm3 = in_dir(stage, "adpcm-3ch.wav");
    Bytes ima;
    put16(ima, 0x11);
    put16(ima, 3);
    put32(ima, 22050);
    put32(ima, 22050 * 3 / 2);
    put16(ima, 3 * 256);
    put16(ima, 4);
    put16(ima, 2);
    put16(ima, 1 + (3 * 256 - 12) * 2 / 3);
    body = chunk("fmt ", static_cast<uint32_t>(ima.size()), ima);
    data = chunk("data", 3 * 256 * 4, Bytes(3 * 256 * 4, 0x22));
    body.insert(body.end(), data.begin(), data.end());
    REQUIRE(write_bytes(adpcm3, riff(body)));

    const char* names = " names no output (it takes alsa, alsa:PCM, capture:DIR or capture-fast:DIR)";
    std::vector<RefusedOutput> cases = {
        {"no device", "alsa", stage.good, "no sound device: ALSA PCM \"default\" does not open: ", true},
        {"no such PCM", "alsa:nosuchpcm", stage.good, "no sound device: ALSA PCM \"nosuchpcm\" does not open: ",
         true},
        {"a typo", "captur:" + capture, stage.good, "QZMUSIC_WAVE_OUT=captur:" + capture + names, false},
        {"capture under a file", "capture:" + stage.good + "/x", stage.good,
         "no sound device: cannot create a capture file in " + stage.good + "/x: Not a directory", false},
        {"a 14-byte record", "capture-fast:" + capture, shortFmt,
         "the sound device refuses this format: format tag 0x0001, 2 channels, no sample size, 44100 Hz is not one "
         "this output plays",
         false},
        {"3-channel ADPCM", "capture-fast:" + capture, adpcm3,
         "the sound device refuses this format: format tag 0x0011, 3 channels, 4-bit, 22050 Hz is not one this "
         "output plays",
         false},
    };
    set_env("ALSA_CONFIG_PATH", emptyConfig);
    for (const RefusedOutput& c : cases) {
        set_env("QZMUSIC_WAVE_OUT", c.waveOut);
        char err[512] = "";
        CHECK(!qzhost_check_output(player_path(), c.file.c_str(), err, sizeof err));
        if (!reason_matches(err, c, "", ""))
            note("%s: qzhost_check_output says \"%s\"", c.what, err);
        CHECK(reason_matches(err, c, "", ""));

        CHECK_EQ(run_tool(stage, {"--player", player_path(), "play", c.file}), 1);
        std::string output = read_text(stage.output);
        if (!reason_matches(output, c, "qzmusic-host: cannot play " + c.file + ": ", "\n"))
            note("%s: play says \"%s\"", c.what, output.c_str());
        CHECK(reason_matches(output, c, "qzmusic-host: cannot play " + c.file + ": ", "\n"));

        std::string script = "play " + c.file + "\nquit\n";
        REQUIRE(write_bytes(stage.input, Bytes(script.begin(), script.end())));
        CHECK_EQ(run_tool(stage, {"--player", player_path(), "interactive"}), 0);
        output = read_text(stage.output);
        std::string ready = "ready (play FILE, stop, volume PCT, rawvolume N, quit)\n";
        bool answered = output.compare(0, ready.size(), ready) == 0 &&
                        reason_matches(output.substr(ready.size()), c, "error: cannot play " + c.file + ": ",
                                       "\nok quit\n");
        if (!answered)
            note("%s: interactive says \"%s\"", c.what, output.c_str());
        CHECK(answered);
    }
    set_env("ALSA_CONFIG_PATH", "");
    // A query takes no capture file.
    CHECK(fs::is_empty(capture));
    drop_tool_stage(stage);
}

// An ALSA configuration whose hook or PCM type needs a library that is not
// there (a 32-bit game on a 64-bit system without the 32-bit ALSA plugins):
// the reason names the library, beside ALSA's bare error.
static void an_alsa_library_that_does_not_load_is_named()
{
    ToolStage stage;
    REQUIRE(make_tool_stage("tool-alsa-lib", &stage));
    struct Case {
        const char* what;
        const char* pcm;
        std::string config;
        std::string library;
    };
    std::string missing = in_dir(stage, "alsa-lib");
    // A bare name, as the system's configuration gives its plugins, is
    // looked for in ALSA's plugin folder.
    std::vector<Case> cases = {
        {"a hook", "default", "", missing + "/libasound_module_conf_qzmissing.so"},
        {"a hook by a bare name", "default", "", "libasound_module_conf_qzmissing.so"},
        {"a PCM type", "qz_missing", "", missing + "/libasound_module_pcm_qzmissing.so"},
    };
    for (Case& c : cases) {
        if (strcmp(c.pcm, "default") == 0)
            c.config = "@hooks [ { func qzmissing } ]\nhook_func.qzmissing { lib \"" + c.library +
                       "\" func \"conf_qzmissing_hook\" }\n";
        else
            c.config = "pcm_type.qzmissing { lib \"" + c.library + "\" }\npcm.qz_missing { type qzmissing }\n";
    }
    for (const Case& c : cases) {
        std::string config = in_dir(stage, "alsa.conf");
        REQUIRE(write_bytes(config, Bytes(c.config.begin(), c.config.end())));
        set_env("ALSA_CONFIG_PATH", config);
        set_env("QZMUSIC_WAVE_OUT", std::string("alsa:") + c.pcm);
        char err[1024] = "";
        CHECK(!qzhost_check_output(player_path(), stage.good.c_str(), err, sizeof err));
        std::string expected = "ALSA could not load " + c.library + ": ";
        note("%s: \"%s\"", c.what, err);
        CHECK(strstr(err, expected.c_str()) != nullptr);
        CHECK(strncmp(err, "no sound device: ", 17) == 0);
    }
    set_env("ALSA_CONFIG_PATH", "");
    drop_tool_stage(stage);
}

// The player's current directory was fixed when it started: a relative
// path is made absolute against the host's own, after any change of it.
static void relative_path_plays_after_the_host_changes_directory()
{
    ToolStage stage;
    REQUIRE(make_tool_stage("tool-relative", &stage));
    qzhost_session* session = start_player(nullptr);
    REQUIRE(session != nullptr);
    fs::path before = fs::current_path();
    fs::current_path(stage.dir);
    char err[512] = "";
    CHECK(qzhost_play_unchecked(session, "good.wav", err, sizeof err));
    fs::current_path(before);
    std::string capture = in_dir(stage, "capture/0001.wav");
    CHECK(wait_for_size(capture, ENOUGH_BYTES));
    Capture played;
    CHECK(read_capture(capture, ENOUGH_BYTES, &played));
    CHECK(played.data.size() > stage.pcm.size());
    CHECK_EQ(first_mismatch16(played.data, stage.pcm, QZHOST_VOLUME_UNSCALED), -1);

    // A short relative name in a deep directory: absolute, it does not fit.
    fs::path deep = fs::path(stage.dir) / std::string(120, 'd') / std::string(120, 'e');
    std::error_code ec;
    REQUIRE(fs::create_directories(deep, ec));
    fs::current_path(deep);
    CHECK(!qzhost_play_unchecked(session, "good.wav", err, sizeof err));
    fs::current_path(before);
    std::string expected = "path longer than 259 characters once made absolute";
    if (std::string(err).compare(0, expected.size(), expected) != 0)
        note("got \"%s\"", err);
    CHECK(std::string(err).compare(0, expected.size(), expected) == 0);
    close_player(session);
    drop_tool_stage(stage);
}
#endif

const TestCase HOST_TOOL_TESTS[] = {
    {"play_refuses_a_bad_file_without_starting_a_player", play_refuses_a_bad_file_without_starting_a_player},
    {"a_bad_command_line_is_named", a_bad_command_line_is_named},
    {"play_names_the_format_and_plays", play_names_the_format_and_plays},
    {"interactive_answers_bad_files_with_errors", interactive_answers_bad_files_with_errors},
    {"both_programs_say_their_version_and_usage", both_programs_say_their_version_and_usage},
#ifndef _WIN32
    {"an_interrupt_ends_the_tool_in_order", an_interrupt_ends_the_tool_in_order},
    {"a_player_killed_by_a_signal_is_named", a_player_killed_by_a_signal_is_named},
    {"a_missing_wave_output_library_is_named", a_missing_wave_output_library_is_named},
    {"refuses_an_output_that_will_not_play", refuses_an_output_that_will_not_play},
    {"an_alsa_library_that_does_not_load_is_named", an_alsa_library_that_does_not_load_is_named},
    {"relative_path_plays_after_the_host_changes_directory", relative_path_plays_after_the_host_changes_directory},
#endif
};
const size_t HOST_TOOL_TEST_COUNT = sizeof HOST_TOOL_TESTS / sizeof HOST_TOOL_TESTS[0];
