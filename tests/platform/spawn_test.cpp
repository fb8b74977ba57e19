#include "pidfd.h"
#include "process.h"
#include "temp_dir.h"
#include "winapi.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

static std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `commandLine` to its end and returns its exit code.
static DWORD run(LPCSTR application, std::string commandLine, DWORD flags = CREATE_NO_WINDOW)
{
    PROCESS_INFORMATION info = {};
    STARTUPINFOA startup = {sizeof(STARTUPINFOA)};
    if (!CreateProcessA(application, &commandLine[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                        &info))
        return 0xDEADu;
    EXPECT_EQ(info.hThread, nullptr);
    EXPECT_NE(info.dwProcessId, 0u);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0xBEEFu;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hProcess);
    return code;
}

TEST(Spawn, ExitCodeOfTheChild)
{
    TempDir dir;
    write_text(dir.file("exit.sh"), "exit 7\n");
    EXPECT_EQ(run(nullptr, "/bin/sh " + dir.file("exit.sh")), 7u);
    EXPECT_EQ(run("/bin/sh", "sh " + dir.file("exit.sh")), 7u);
}

TEST(Spawn, NewProcessGroupKeepsTheTerminalsInterruptAway)
{
    TempDir dir;
    // Exits 0 when the shell leads its own process group (field 5 of stat).
    write_text(dir.file("group.sh"), "read -r line < /proc/$$/stat; set -- $line; test \"$5\" = \"$$\"\n");
    EXPECT_EQ(run(nullptr, "/bin/sh " + dir.file("group.sh"), CREATE_NEW_PROCESS_GROUP), 0u);
    EXPECT_EQ(run(nullptr, "/bin/sh " + dir.file("group.sh"), 0), 1u);
}

TEST(Spawn, CommandLineIsSplitAtBlanksWithoutReadingQuotes)
{
    TempDir dir;
    write_text(dir.file("args.sh"), "printf '%s|' \"$#\" \"$@\" > \"$1\"\n");
    std::string out = dir.file("out");
    EXPECT_EQ(run(nullptr, "/bin/sh  " + dir.file("args.sh") + " " + out + "   \"a b\"\tc "), 0u);
    EXPECT_EQ(read_text(out), "4|" + out + "|\"a|b\"|c|");
}

TEST(Spawn, ChildInheritsNoStrayDescriptor)
{
    TempDir dir;
    int stray = open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    ASSERT_EQ(dup2(stray, 57), 57);
    write_text(dir.file("fd.sh"), "test -e /proc/$$/fd/57 && exit 1\nexit 0\n");
    EXPECT_EQ(run(nullptr, "/bin/sh " + dir.file("fd.sh")), 0u);
    close(57);
    close(stray);
}

TEST(Spawn, ProgramThatCannotBeRunFails)
{
    TempDir dir;
    write_text(dir.file("plain.txt"), "not a program\n");
    const char* cases[] = {"/nonexistent/program", "plain-name-without-path", "", "   "};
    for (const char* line : cases)
        EXPECT_EQ(run(nullptr, line), 0xDEADu) << line;
    EXPECT_EQ(run(nullptr, dir.file("plain.txt")), 0xDEADu);
}

// The exec's own error, as the Windows error a caller can put in words.
TEST(Spawn, FailureTellsWhyInGetLastError)
{
    TempDir dir;
    write_text(dir.file("plain.sh"), "exit 0\n");
    write_text(dir.file("text"), "not a program\n");
    ASSERT_EQ(chmod(dir.file("text").c_str(), 0755), 0);
    struct Case {
        std::string path;
        DWORD error;
    };
    const Case cases[] = {
        {dir.file("missing"), ERROR_FILE_NOT_FOUND},
        {dir.file("plain.sh/below"), ERROR_PATH_NOT_FOUND},
        {dir.file("plain.sh"), ERROR_ACCESS_DENIED},
        {dir.file("text"), ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        std::string line = "program";
        PROCESS_INFORMATION info = {};
        STARTUPINFOA startup = {sizeof(STARTUPINFOA)};
        SetLastError(0);
        EXPECT_FALSE(CreateProcessA(c.path.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                    &info))
            << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
}

static void reap_all(int)
{
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

// Whether the kernel keeps the exit status of a child that it reaped by
// itself (Linux 6.15 and later).
static bool kernel_keeps_exit_status()
{
    int pidfd = qz_pidfd_open(getpid());
    int status = 0;
    bool keeps = pidfd >= 0 && qz_pidfd_exit_status(pidfd, &status) != QZ_PIDFD_EXIT_UNKNOWN;
    if (pidfd >= 0)
        close(pidfd);
    return keeps;
}

// Whether the caller's own waitpid(-1) sees the children this layer starts
// (kernels differ, whatever the child's exit signal): where it does, a
// caller that reaps every child may take a child's status first.
static bool caller_sees_our_children()
{
    std::string line = "/bin/sleep 5";
    PROCESS_INFORMATION info = {};
    STARTUPINFOA startup = {sizeof(STARTUPINFOA)};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return true;
    bool seen = waitpid(static_cast<pid_t>(info.dwProcessId), nullptr, WNOHANG) == 0;
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hProcess);
    return seen;
}

// Whatever the caller does with SIGCHLD, the child's handle keeps its true
// end: an exit's code, and a signal told from an exit with the same code.
// Where the caller has the kernel reap its children and the kernel keeps
// no exit status, the end is still told, as unknown.
TEST(Spawn, ExitStatusSurvivesTheCallersSigchldHandling)
{
    TempDir dir;
    write_text(dir.file("exit.sh"), "exit 137\n");
    write_text(dir.file("kill.sh"), "kill -KILL $$\n");
    struct Mode {
        void (*handler)(int);
        int flags;
        bool kernelReaps;
        bool callerReaps;
    };
    const Mode modes[] = {{SIG_DFL, 0, false, false},
                          {SIG_IGN, 0, true, false},
                          {SIG_DFL, SA_NOCLDWAIT, true, false},
                          {reap_all, SA_RESTART, false, true}};
    bool keeps = kernel_keeps_exit_status();
    bool seen = caller_sees_our_children();
    for (const Mode& mode : modes) {
        struct sigaction caller = {}, saved = {};
        caller.sa_handler = mode.handler;
        caller.sa_flags = mode.flags;
        sigemptyset(&caller.sa_mask);
        ASSERT_EQ(sigaction(SIGCHLD, &caller, &saved), 0);
        for (const char* script : {"exit.sh", "kill.sh"}) {
            std::string line = "/bin/sh " + dir.file(script);
            PROCESS_INFORMATION info = {};
            STARTUPINFOA startup = {sizeof(STARTUPINFOA)};
            ASSERT_TRUE(
                CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
            EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
            DWORD code = 0;
            EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
            // A caller that reaps every child takes the status only when
            // its handler runs before this wait: the end is either told
            // truly or, where the kernel keeps no exit information, as
            // unknown, never as another code.
            bool mustTell = keeps || !(mode.kernelReaps || (mode.callerReaps && seen));
            bool told = code == 137u;
            if (mustTell || mode.kernelReaps)
                EXPECT_EQ(code, mustTell ? 137u : QZ_EXIT_CODE_UNKNOWN) << script << ", mode " << (&mode - modes);
            else
                EXPECT_TRUE(told || code == QZ_EXIT_CODE_UNKNOWN) << script << ", mode " << (&mode - modes);
            EXPECT_EQ(qz_process_end_signal(info.hProcess), told && script[0] == 'k' ? SIGKILL : 0)
                << script << ", mode " << (&mode - modes);
            CloseHandle(info.hProcess);
        }
        sigaction(SIGCHLD, &saved, nullptr);
    }
}

TEST(Spawn, TerminateEndsTheChildWithTheGivenCode)
{
    TempDir dir;
    write_text(dir.file("loop.sh"), "exec sleep 1000\n");
    std::string line = "/bin/sh " + dir.file("loop.sh");
    PROCESS_INFORMATION info = {};
    STARTUPINFOA startup = {sizeof(STARTUPINFOA)};
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    EXPECT_TRUE(TerminateProcess(info.hProcess, 9));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 9u);
    EXPECT_FALSE(TerminateProcess(info.hProcess, 3));
    CloseHandle(info.hProcess);
}

TEST(Spawn, ChildKilledByASignalReports128PlusTheSignal)
{
    TempDir dir;
    write_text(dir.file("term.sh"), "kill -TERM $$\n");
    EXPECT_EQ(run(nullptr, "/bin/sh " + dir.file("term.sh")), 128u + 15u);
}

TEST(Spawn, CurrentDirectoryIsApplied)
{
    TempDir dir;
    write_text(dir.file("pwd.sh"), "pwd > pwd.out\n");
    std::string line = "/bin/sh " + dir.file("pwd.sh");
    PROCESS_INFORMATION info = {};
    STARTUPINFOA startup = {sizeof(STARTUPINFOA)};
    ASSERT_TRUE(
        CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, dir.path.c_str(), &startup, &info));
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    EXPECT_EQ(read_text(dir.file("pwd.out")), dir.path + "\n");
}
