#include "winapi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

static DWORD WINAPI wait_for_event(LPVOID parameter)
{
    WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
    return 0;
}

TEST(Thread, HandleIsSignalledWhenTheFunctionReturns)
{
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, wait_for_event, release, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // An ended thread stays signalled for every later wait.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
    CloseHandle(release);
}

static std::atomic<int> s_ran{0};

static DWORD WINAPI count_after_event(LPVOID parameter)
{
    WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
    s_ran++;
    return 0;
}

TEST(Thread, ClosingTheHandleOfARunningThreadIsSafe)
{
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, count_after_event, release, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
    SetEvent(release);
    while (s_ran.load() == 0)
        Sleep(1);
    CloseHandle(release);
}

static DWORD WINAPI return_at_once(LPVOID)
{
    return 7;
}

TEST(Thread, ManyShortThreadsEndAndAreReleased)
{
    for (int i = 0; i < 200; i++) {
        HANDLE thread = CreateThread(nullptr, 64 * 1024, return_at_once, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        if (i % 2 == 0) {
            EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        }
        CloseHandle(thread);
    }
}

// Thread-local data whose end takes a while: it runs after the routine has
// returned and the handle is signalled, and says when it is over.
static std::atomic<bool> s_slowEndOver{false};
struct SlowThreadEnd {
    ~SlowThreadEnd()
    {
        usleep(200 * 1000);
        s_slowEndOver = true;
    }
};
static thread_local SlowThreadEnd t_slowEnd;

static DWORD WINAPI end_slowly(LPVOID)
{
    (void)&t_slowEnd;
    return 0;
}

// A program that waited for a thread and closed its handle has no part of
// that thread left running, so nothing of it can meet the program's exit.
TEST(Thread, ClosingTheHandleOfAnEndedThreadWaitsForItsWholeEnd)
{
    s_slowEndOver = false;
    HANDLE thread = CreateThread(nullptr, 0, end_slowly, nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(s_slowEndOver) << "the thread's own ending still ran after its handle was closed";
}

TEST(Thread, SuspendedCreationIsRefused)
{
    EXPECT_EQ(CreateThread(nullptr, 0, return_at_once, nullptr, 4, nullptr), nullptr);
}
