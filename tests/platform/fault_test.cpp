/*
 * Tests the fault points of fault.h, which make one chosen later call of a wrapped API fail once.
 * The fixture's TearDown arms every point with zero, which disarms it, so that a point armed in
 * one test cannot fail a call in the next.
 */
#include "fault.h"
#include "temp_dir.h"
#include "winapi.h"

#include <gtest/gtest.h>

static DWORD WINAPI nothing(LPVOID)
{
    return 0;
}

struct Fault : testing::Test {
    void TearDown() override
    {
        for (int point = 0; point < QZ_FAULT_COUNT; point++)
            qz_fault_arm(static_cast<qz_fault>(point), 0);
    }
};

TEST_F(Fault, NthCallFailsOnceThenCallsSucceedAgain)
{
    // Arming with 2 lets the first CreateEventA succeed, fails the second, and leaves the third to
    // succeed again.
    qz_fault_arm(QZ_FAULT_CREATE_EVENT, 2);
    HANDLE first = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE second = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE third = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    CloseHandle(first);
    CloseHandle(third);
}

TEST_F(Fault, DisarmedPointDoesNotFail)
{
    qz_fault_arm(QZ_FAULT_CREATE_THREAD, 1);
    qz_fault_arm(QZ_FAULT_CREATE_THREAD, 0);
    HANDLE thread = CreateThread(nullptr, 0, nothing, nullptr, 0, nullptr);
    EXPECT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST_F(Fault, EachPointFailsItsCall)
{
    TempDir dir;
    write_text(dir.file("data"), "0123456789");
    std::string path = dir.file("data");

    qz_fault_arm(QZ_FAULT_CREATE_THREAD, 1);
    EXPECT_EQ(CreateThread(nullptr, 0, nothing, nullptr, 0, nullptr), nullptr);

    qz_fault_arm(QZ_FAULT_CREATE_FILE, 1);
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);

    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    qz_fault_arm(QZ_FAULT_READ_FILE, 1);
    char buffer[10];
    DWORD got = 0;
    // A read fault does not make ReadFile fail: the call succeeds with fewer bytes than the ten
    // asked for and present in the file.
    EXPECT_TRUE(ReadFile(file, buffer, 10, &got, nullptr));
    EXPECT_LT(got, 10u);
    CloseHandle(file);
}
