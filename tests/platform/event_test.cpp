/*
 * Tests the event objects of the Windows API layer in winapi.h. It covers auto-reset and
 * manual-reset behaviour, the initial state, zero, finite and infinite waits, and wake-ups across
 * threads. It also checks that named events, closed handles and foreign handles are refused. Each
 * test creates its own unnamed events and closes them. A zero time-out samples the state without
 * waiting.
 */
#include "winapi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(Event, AutoResetIsClearedByTheWaitItSatisfies)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(SetEvent(event));  // a second signal does not count twice
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The wait that was satisfied reset the event, so the next zero-time-out wait finds it clear.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

TEST(Event, ManualResetStaysSignalled)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // Waits do not clear a manual-reset event, so a second wait, even one with a time-out, returns
    // at once.
    EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST(Event, InitialStateIsHonoured)
{
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // An event created signalled is consumed by its first wait, like any set of an auto-reset
    // event.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Event, FiniteWaitTimesOutWhenNotSignalled)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // With no set, the 30 ms must pass and be reported as a time-out, not as success or failure.
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Event, SetFromAnotherThreadWakesAnInfiniteWait)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::thread setter([event] {
        // The 20 ms delay makes it likely that the main thread is already blocked in its infinite
        // wait when the set arrives.
        Sleep(20);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

// Two threads hand a turn back and forth through two events, as the wave
// output's device and the player do once per buffer. A wake-up lost between
// a waiter's last look and its sleep would leave both waiting: the long
// time-out only turns such a hang into a failure.
TEST(Event, HandOffsBetweenTwoThreadsLoseNoWakeUp)
{
    // Each of the 5000 turns sets ping and waits for pong on one side, and waits for ping and sets
    // pong on the other, so at most one set is pending on each event.
    const int turns = 5000;
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(ping, nullptr);
    ASSERT_NE(pong, nullptr);
    std::atomic<int> lost{0};
    std::thread other([&] {
        for (int i = 0; i < turns; i++) {
            // A timed-out wait counts as lost, and pong is still set so that the main thread is
            // not left waiting as well.
            if (WaitForSingleObject(ping, 10000) != WAIT_OBJECT_0)
                ++lost;
            SetEvent(pong);
        }
    });
    for (int i = 0; i < turns; i++) {
        SetEvent(ping);
        if (WaitForSingleObject(pong, 10000) != WAIT_OBJECT_0)
            ++lost;
    }
    other.join();
    EXPECT_EQ(lost.load(), 0);
    CloseHandle(ping);
    CloseHandle(pong);
}

// Of several threads waiting, an auto-reset event's set satisfies one, a
// manual-reset event's every one.
TEST(Event, SetSatisfiesOneWaiterOrEveryWaiterByKind)
{
    for (BOOL manual : {FALSE, TRUE}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        HANDLE event = CreateEventA(nullptr, manual, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        const int waiters = 3;
        std::atomic<int> started{0}, satisfied{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < waiters; i++)
            threads.emplace_back([&] {
                ++started;
                if (WaitForSingleObject(event, 1500) == WAIT_OBJECT_0)
                    ++satisfied;
            });
        // Each thread counts itself just before waiting, so the extra 50 ms gives every one of
        // them time to enter its wait before the single set.
        while (started.load() < waiters)
            Sleep(1);
        Sleep(50);
        SetEvent(event);
        for (std::thread& t : threads)
            t.join();
        // For auto reset, the two unsatisfied waiters time out after 1500 ms, and the joins wait
        // that out.
        EXPECT_EQ(satisfied.load(), manual ? waiters : 1);
        CloseHandle(event);
    }
}

TEST(Event, NamedEventsAreRefused)
{
    // Only unnamed events are supported: any name makes creation return null.
    EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "qz"), nullptr);
}

TEST(Event, ClosedOrForeignHandlesAreRefused)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    // Once closed, the handle is rejected by every call, including a second close.
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(event));

    int notAHandle = 0;
    // The address of a plain int, null and INVALID_HANDLE_VALUE are not handles the layer made, so
    // each call fails.
    EXPECT_FALSE(CloseHandle(&notAHandle));
    EXPECT_FALSE(SetEvent(&notAHandle));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
}
