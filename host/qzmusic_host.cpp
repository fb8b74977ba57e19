// qzmusic-host: starts the qzmusic player and steers it through its control
// block, either for one file until interrupted or from commands on standard
// input.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "qzhost_internal.h"
#include "winapi.h"

#ifndef _WIN32
#include <climits>
#include <poll.h>
#include <unistd.h>

#include "system_dir.h"
#endif

static const char USAGE[] =
    "usage: qzmusic-host [--player PATH] [--volume PCT | --raw-volume N] play FILE\n"
    "       qzmusic-host [--player PATH] [--volume PCT | --raw-volume N] [interactive]\n"
    "       qzmusic-host --version | --help\n"
    "\n"
    "  play FILE      play the WAVE file FILE in a loop until Ctrl-C; a file\n"
    "                 that the player would not play, or that the sound output\n"
    "                 will not open with, is refused (exit code 1)\n"
    "  interactive    read commands from standard input, one per line:\n"
    "                   play FILE | stop | volume PCT | rawvolume N | quit\n"
    "                 (the default when no command is given; end of input quits)\n"
    "\n"
    "  --player PATH  the player executable (default: qzmusic beside this program)\n"
    "  --volume PCT   software volume in percent; 100 and above play unscaled\n"
    "  --raw-volume N the control block's volume as it stands: 0..65535 scale\n"
    "                 by N/65536, 65536 and above are unscaled, negative is silence\n"
    "\n"
    "environment, passed on to the player (Linux):\n"
    "  QZMUSIC_WAVE_OUT  where the sound goes: alsa, alsa:PCM, capture:DIR or\n"
    "                    capture-fast:DIR (the unset default is alsa)\n"
    "  QZMUSIC_DEBUG     when not empty, each sound device event is reported\n"
    "                    on standard error\n"
    "\n"
    "The manual page qzmusic-host(1) tells more.\n";

// A player that fails its start (a bad block, no wave output library) exits
// within this time.
static const uint32_t START_CHECK_MS = 200;
// A player quits within a poll of its loop, plus its device's stop; this
// only bounds how long one that hangs is waited for before it is killed, and
// is generous so that a slow machine (an emulated one) is not taken for that.
static const uint32_t QUIT_WAIT_MS = 15000;
// How often the interactive mode looks at the player while it waits for input.
static const int INPUT_POLL_MS = 100;
// The player's exit code for a start that failed.
static const uint32_t FAILED_START = 1;

static volatile std::sig_atomic_t s_interrupted = 0;

static void on_interrupt(int)
{
    s_interrupted = 1;
}

// From here on, Ctrl-C and SIGTERM end the tool in order: the player is asked
// to quit and its block released.
static void catch_interrupts()
{
#ifdef _WIN32
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
#else
    // Without SA_RESTART, so that a read of standard input returns at the
    // signal instead of waiting on for a line.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

static bool parse_long(const char* text, long* value)
{
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0)
        return false;
    *value = v;
    return true;
}

static bool parse_percent(const char* text, int32_t* raw)
{
    long percent;
    return parse_long(text, &percent) && qzhost_volume_from_percent(percent, raw);
}

static bool parse_raw_volume(const char* text, int32_t* raw)
{
    long value;
    if (!parse_long(text, &value) || value < INT32_MIN || value > INT32_MAX)
        return false;
    *raw = static_cast<int32_t>(value);
    return true;
}

static bool file_readable(const char* path)
{
    FILE* f = fopen(path, "rb");
    if (f == nullptr)
        return false;
    fclose(f);
    return true;
}

// Reads `file` as the player will, and asks the player's wave output
// library whether its device opens with the file's format. When the player
// would play it, `found` becomes "FILE: what it holds", with a warning line
// on standard error for what can't be known beforehand. Otherwise `found`
// becomes "FILE: why not".
static bool check_file(const char* player, const char* file, std::string* found)
{
    qzhost_wave wave;
    char text[512];
    if (!qzhost_check_wave(file, &wave, text, sizeof text)) {
        *found = text;
        return false;
    }
    if (!qzhost_check_output(player, file, text, sizeof text)) {
        *found = std::string(file) + ": " + text;
        return false;
    }
    qzhost_describe_wave(&wave, text, sizeof text);
    *found = std::string(file) + ": " + text;
    if (wave.warning[0] != '\0') {
        fflush(stdout);
        fprintf(stderr, "qzmusic-host: warning: %s: %s\n", file, wave.warning);
    }
    return true;
}

// The wave output library that `player` loads at its start.
static std::string wave_out_library(const char* player)
{
#ifdef _WIN32
    (void)player;
    char dir[MAX_PATH];
    UINT len = GetSystemDirectoryA(dir, sizeof dir);
    return len == 0 || len >= sizeof dir ? std::string() : std::string(dir) + "\\winmm.dll";
#else
    const char* named = getenv("QZMUSIC_SYSTEM_DIR");
    if (named != nullptr && named[0] != '\0')
        return std::string(named) + "/winmm.dll";
    char program[PATH_MAX], dir[PATH_MAX];
    if (realpath(player, program) == nullptr || !qz_library_dir_of(program, dir, sizeof dir))
        return std::string();
    return std::string(dir) + "/winmm.dll";
#endif
}

static bool file_exists(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// How the player ended, to follow "the player": killed by a signal, named;
// a failed start for want of its wave output library, with the path it
// looked for; or its exit code.
static std::string how_it_ended(const char* player, uint32_t code)
{
#ifndef _WIN32
    // The platform layer reports a player killed by signal N as 128 + N.
    if (code > 128 && code < 128 + static_cast<uint32_t>(NSIG)) {
        int signal = static_cast<int>(code - 128);
        const char* name = sigabbrev_np(signal);
        return name != nullptr ? std::string("was killed by SIG") + name
                               : "was killed by signal " + std::to_string(signal);
    }
#endif
    if (code == FAILED_START) {
        std::string library = wave_out_library(player);
        if (!library.empty() && !file_exists(library))
            return "found no wave output library at " + library;
    }
    if (code == 0)
        return "ended by itself (exit code 0)";
    return "exited with code " + std::to_string(code);
}

// Starts the player and makes sure that it got past its start-up checks.
static qzhost_session* start_player(const char* player, int32_t volume)
{
    if (!file_readable(player)) {
        fprintf(stderr, "qzmusic-host: cannot start player %s\n", player);
        return nullptr;
    }
    qzhost_options options;
    qzhost_options_init(&options);
    options.volume = volume;
    qzhost_session* session = nullptr;
    char err[512];
    if (!qzhost_start_with(player, &options, &session, err, sizeof err)) {
        fprintf(stderr, "qzmusic-host: %s\n", err);
        return nullptr;
    }
    uint32_t code = 0;
    if (qzhost_wait(session, START_CHECK_MS, &code)) {
        fprintf(stderr, "qzmusic-host: player %s failed to start: it %s\n", player, how_it_ended(player, code).c_str());
        qzhost_close(session, 5000);
        return nullptr;
    }
    return session;
}

// Asks the player to quit and returns this tool's exit status.
static int finish(const char* player, qzhost_session* session)
{
    qzhost_quit(session, nullptr, 0);
    uint32_t code = 0;
    int status = 0;
    if (!qzhost_wait(session, QUIT_WAIT_MS, &code)) {
        fprintf(stderr, "qzmusic-host: the player did not quit; killed\n");
        status = 1;
    } else if (code != 0) {
        fprintf(stderr, "qzmusic-host: the player %s\n", how_it_ended(player, code).c_str());
        status = 1;
    }
    qzhost_close(session, 5000);
    return status;
}

static int run_play(const char* player, int32_t volume, const char* file)
{
    if (!file_readable(player)) {
        fprintf(stderr, "qzmusic-host: cannot start player %s\n", player);
        return 1;
    }
    std::string found;
    if (!check_file(player, file, &found)) {
        fprintf(stderr, "qzmusic-host: cannot play %s\n", found.c_str());
        return 1;
    }
    catch_interrupts();
    qzhost_session* session = start_player(player, volume);
    if (session == nullptr)
        return 1;
    char err[512];
    if (!qzhost_play_unchecked(session, file, err, sizeof err)) {
        fprintf(stderr, "qzmusic-host: %s\n", err);
        finish(player, session);
        return 1;
    }
    printf("playing %s\n", found.c_str());
    fflush(stdout);
    uint32_t code = 0;
    while (!s_interrupted) {
        if (qzhost_wait(session, 100, &code)) {
            fprintf(stderr, "qzmusic-host: the player %s\n", how_it_ended(player, code).c_str());
            qzhost_close(session, 5000);
            return 1;
        }
    }
    return finish(player, session);
}

static std::string trim(const std::string& s)
{
    size_t begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::string();
    size_t end = s.find_last_not_of(" \t\r\n");
    return s.substr(begin, end - begin + 1);
}

// Carries out one line of the interactive mode and answers it with one line.
// Returns false once the session has ended.
static bool run_line(const char* player, qzhost_session* session, const std::string& line)
{
    std::string text = trim(line);
    size_t blank = text.find_first_of(" \t");
    std::string word = text.substr(0, blank);
    std::string arg = blank == std::string::npos ? std::string() : trim(text.substr(blank));
    char err[512];
    std::string found;

    if (word.empty())
        return true;
    if (word == "quit")
        return false;
    if (word == "play") {
        if (arg.empty())
            printf("error: play needs a file\n");
        else if (!check_file(player, arg.c_str(), &found))
            printf("error: cannot play %s\n", found.c_str());
        else if (!qzhost_play_unchecked(session, arg.c_str(), err, sizeof err))
            printf("error: %s\n", err);
        else
            printf("ok playing %s\n", found.c_str());
    } else if (word == "stop") {
        qzhost_stop(session, nullptr, 0);
        printf("ok stopped\n");
    } else if (word == "volume" || word == "rawvolume") {
        int32_t raw;
        bool percent = word == "volume";
        if (!(percent ? parse_percent(arg.c_str(), &raw) : parse_raw_volume(arg.c_str(), &raw)))
            printf("error: %s needs %s\n", word.c_str(),
                   percent ? "a percentage of 0 or more" : "a 32-bit integer");
        else {
            qzhost_set_raw_volume(session, raw, nullptr, 0);
            printf("ok volume %s (raw %ld)\n", arg.c_str(), static_cast<long>(raw));
        }
    } else {
        printf("error: unknown command %s (play FILE, stop, volume PCT, rawvolume N, quit)\n", word.c_str());
    }
    return true;
}

enum Input { INPUT_LINE, INPUT_END, INPUT_INTERRUPTED, INPUT_PLAYER_ENDED };

// Waits for the next line of standard input (`pending` holds what has been
// read past the last line), and meanwhile for an interrupt or the player's
// end. A last line without its newline is a line all the same.
static Input next_line(qzhost_session* session, std::string* pending, std::string* line)
{
    for (;;) {
        if (s_interrupted)
            return INPUT_INTERRUPTED;
        if (qzhost_wait(session, 0, nullptr))
            return INPUT_PLAYER_ENDED;
        size_t newline = pending->find('\n');
        if (newline != std::string::npos) {
            *line = pending->substr(0, newline + 1);
            pending->erase(0, newline + 1);
            return INPUT_LINE;
        }
        char buffer[4096];
#ifdef _WIN32
        if (fgets(buffer, sizeof buffer, stdin) != nullptr) {
            *pending += buffer;
            continue;
        }
#else
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        if (poll(&input, 1, INPUT_POLL_MS) <= 0)
            continue;
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            pending->append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
#endif
        if (pending->empty())
            return INPUT_END;
        line->swap(*pending);
        pending->clear();
        return INPUT_LINE;
    }
}

static int run_interactive(const char* player, int32_t volume)
{
    catch_interrupts();
    qzhost_session* session = start_player(player, volume);
    if (session == nullptr)
        return 1;
    printf("ready (play FILE, stop, volume PCT, rawvolume N, quit)\n");
    fflush(stdout);
    std::string pending, line;
    for (;;) {
        Input input = next_line(session, &pending, &line);
        if (input == INPUT_PLAYER_ENDED) {
            uint32_t code = 0;
            qzhost_wait(session, 0, &code);
            printf("error: the player %s\n", how_it_ended(player, code).c_str());
            qzhost_close(session, 5000);
            return 1;
        }
        if (input != INPUT_LINE)
            break;
        bool more = run_line(player, session, line);
        fflush(stdout);
        if (!more)
            break;
    }
    int status = finish(player, session);
    printf("%s\n", status == 0 ? "ok quit" : "error: the player did not end cleanly");
    return status;
}

#ifdef _WIN32
#include <shellapi.h>

#include <vector>

// The host library takes UTF-8 paths: the arguments as the system holds
// them, in UTF-8, and the console shows UTF-8, so that a file name outside
// the ANSI code page is neither lost nor garbled.
static std::vector<std::string> s_utf8Args;
static std::vector<char*> s_utf8Argv;

static void use_utf8(int* argc, char*** argv)
{
    SetConsoleOutputCP(CP_UTF8);
    int n = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
    if (wide == nullptr)
        return;
    for (int k = 0; k < n; k++) {
        int len = WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(len > 0 ? static_cast<size_t>(len) : 1, '\0');
        if (len > 0)
            WideCharToMultiByte(CP_UTF8, 0, wide[k], -1, &arg[0], len, nullptr, nullptr);
        arg.resize(arg.size() - 1);
        s_utf8Args.push_back(arg);
    }
    LocalFree(wide);
    for (std::string& arg : s_utf8Args)
        s_utf8Argv.push_back(&arg[0]);
    s_utf8Argv.push_back(nullptr);
    *argc = n;
    *argv = s_utf8Argv.data();
}
#endif

// A command line that can't be used: the reason, and where the usage is.
static int usage_error(const std::string& reason)
{
    fprintf(stderr, "qzmusic-host: %s (see qzmusic-host --help)\n", reason.c_str());
    return 2;
}

int main(int argc, char** argv)
{
#ifdef _WIN32
    use_utf8(&argc, &argv);
#endif
    char defaultPlayer[1024];
    const char* player = nullptr;
    int32_t volume = QZHOST_VOLUME_UNSCALED;
    bool percentGiven = false, rawGiven = false;
    int i = 1;

    for (; i < argc && argv[i][0] == '-'; i++) {
        const char* opt = argv[i];
        if (strcmp(opt, "--help") == 0 || strcmp(opt, "-h") == 0) {
            fputs(USAGE, stdout);
            return 0;
        }
        if (strcmp(opt, "--version") == 0) {
            printf("qzmusic-host %s\n", QZ_VERSION);
            return 0;
        }
        if (strcmp(opt, "--player") != 0 && strcmp(opt, "--volume") != 0 && strcmp(opt, "--raw-volume") != 0)
            return usage_error(std::string("unknown option ") + opt);
        if (i + 1 >= argc)
            return usage_error(std::string(opt) + " needs a value");
        const char* value = argv[++i];
        if (strcmp(opt, "--player") == 0) {
            player = value;
        } else if (strcmp(opt, "--volume") == 0) {
            percentGiven = true;
            if (!parse_percent(value, &volume))
                return usage_error(std::string("--volume needs a percentage of 0 or more, not ") + value);
        } else {
            rawGiven = true;
            if (!parse_raw_volume(value, &volume))
                return usage_error(std::string("--raw-volume needs a 32-bit integer, not ") + value);
        }
    }
    if (percentGiven && rawGiven)
        return usage_error("--volume and --raw-volume both set the volume: give one of them");

    if (player == nullptr) {
        char err[512];
        if (!qzhost_default_player(defaultPlayer, sizeof defaultPlayer, err, sizeof err)) {
            fprintf(stderr, "qzmusic-host: %s\n", err);
            return 1;
        }
        player = defaultPlayer;
    }

    const char* command = i < argc ? argv[i] : "interactive";
    int given = argc - i - 1;
    if (strcmp(command, "interactive") == 0) {
        if (given > 0)
            return usage_error(std::string("interactive takes no argument, not ") + argv[i + 1]);
        return run_interactive(player, volume);
    }
    if (strcmp(command, "play") == 0) {
        if (given == 0)
            return usage_error("play needs a FILE");
        if (given > 1)
            return usage_error(std::string("play takes one FILE, not also ") + argv[i + 2]);
        return run_play(player, volume, argv[i + 1]);
    }
    return usage_error(std::string("unknown command ") + command);
}
