#include "winapi.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

// A forked child that ends when the test closes the write end of a pipe.
struct Child {
    pid_t pid;
    int release;
};

static Child fork_child()
{
    int fds[2];
    if (pipe(fds) != 0)
        return {-1, -1};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        char byte;
        while (read(fds[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(fds[0]);
    return {pid, fds[1]};
}

TEST(Process, ZeroWaitTellsWhetherTheProcessHasEnded)
{
    Child child = fork_child();
    ASSERT_GT(child.pid, 0);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child.pid));
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(process, 20), WAIT_TIMEOUT);

    close(child.release);
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    EXPECT_EQ(waitpid(child.pid, nullptr, 0), child.pid);
    CloseHandle(process);
}

TEST(Process, HandleStaysBoundToTheEndedProcessAfterItsIdIsFreed)
{
    Child child = fork_child();
    ASSERT_GT(child.pid, 0);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child.pid));
    ASSERT_NE(process, nullptr);
    close(child.release);
    // Once reaped, the id is free for the system to give to a new process;
    // the handle must go on naming the old, ended one.
    ASSERT_EQ(waitpid(child.pid, nullptr, 0), child.pid);
    EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(child.pid)), nullptr);
    Child next = fork_child();
    ASSERT_GT(next.pid, 0);
    EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
    close(next.release);
    waitpid(next.pid, nullptr, 0);
    CloseHandle(process);
}

TEST(Process, ANonChildCanBeWaitedOn)
{
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(getppid()));
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(WaitForSingleObject(parent, 0), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(parent, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    CloseHandle(parent);
}

TEST(Process, NonexistentIdGivesNoHandle)
{
    Child child = fork_child();
    ASSERT_GT(child.pid, 0);
    close(child.release);
    ASSERT_EQ(waitpid(child.pid, nullptr, 0), child.pid);
    // Each failure says that no such process exists, as Windows does.
    const DWORD ids[] = {static_cast<DWORD>(child.pid), 0, 0xFFFFFFF0u};
    for (DWORD id : ids) {
        SetLastError(0);
        EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, id), nullptr) << id;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << id;
    }
}

TEST(Process, CurrentProcessId)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}
