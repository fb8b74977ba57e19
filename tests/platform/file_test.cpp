/*
 * Tests the file calls of the Windows API layer. CreateFileA opens only existing regular files and
 * only for reading. ReadFile and GetFileSize work on the handles it returns, with sizes beyond 32
 * bits split into low and high words. Handles of other kinds are refused. Each test makes its
 * files in its own TempDir.
 */
#include "temp_dir.h"
#include "winapi.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static HANDLE open_for_reading(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(File, RegularFileIsReadWhole)
{
    TempDir dir;
    // 100000 bytes of the pattern i*7 cut to char, so any byte lost or read out of order changes
    // the string.
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); i++)
        content[i] = static_cast<char>(i * 7);
    write_text(dir.file("data"), content);
    HANDLE file = open_for_reading(dir.file("data"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // high starts nonzero so that the test sees GetFileSize overwrite it with 0.
    DWORD high = 1;
    EXPECT_EQ(GetFileSize(file, &high), content.size());
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(GetFileSize(file, nullptr), content.size());

    // The buffer is ten bytes longer than the file, so the single read must stop at the end and
    // report the true count.
    std::string buffer(content.size() + 10, 'x');
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, &buffer[0], static_cast<DWORD>(buffer.size()), &got, nullptr));
    EXPECT_EQ(got, content.size());
    EXPECT_EQ(buffer.substr(0, got), content);
    // At end of file a read still succeeds, with zero bytes.
    EXPECT_TRUE(ReadFile(file, &buffer[0], 10, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(CloseHandle(file));
}

TEST(File, OnlyRegularFilesAreOpened)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // A FIFO without a writer would block a plain open for good.
    const std::string paths[] = {dir.path, dir.file("fifo"), "/dev/zero", "/dev/null", dir.file("missing")};
    for (const std::string& path : paths)
        EXPECT_EQ(open_for_reading(path), INVALID_HANDLE_VALUE) << path;
}

TEST(File, BackslashIsAnOrdinaryCharacter)
{
    TempDir dir;
    // A backslash stays part of the name and is not taken as a separator: the file named a\b.wav
    // opens, but a\c.wav does not reach a/c.wav.
    write_text(dir.file("a\\b.wav"), "x");
    HANDLE file = open_for_reading(dir.file("a\\b.wav"));
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    ASSERT_EQ(mkdir(dir.file("a").c_str(), 0700), 0);
    write_text(dir.file("a/c.wav"), "x");
    EXPECT_EQ(open_for_reading(dir.file("a\\c.wav")), INVALID_HANDLE_VALUE);
}

TEST(File, OnlyReadingExistingFilesIsSupported)
{
    TempDir dir;
    write_text(dir.file("data"), "x");
    std::string path = dir.file("data");
    // Access beyond reading and a disposition other than OPEN_EXISTING are each refused.
    EXPECT_EQ(CreateFileA(path.c_str(), 0x40000000u, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, 2u, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST(File, LargeSizesGiveLowAndHighWords)
{
    // 3 GiB is past what a 32-bit off_t holds yet has no high word; 5 GiB has one.
    const struct {
        uint64_t size;
        DWORD low, high;
    } cases[] = {{3ull << 30, 0xC0000000u, 0}, {(5ull << 32) + 123, 123, 5}};
    for (const auto& c : cases) {
        TempDir dir;
        int fd = open(dir.file("sparse").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate makes a sparse file of the wanted size without writing data; 5 GiB + 123
        // splits into high word 5 and low word 123.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(c.size)), 0);
        close(fd);
        HANDLE file = open_for_reading(dir.file("sparse"));
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.size;
        DWORD high = 99;
        EXPECT_EQ(GetFileSize(file, &high), c.low);
        EXPECT_EQ(high, c.high);
        EXPECT_EQ(GetFileSize(file, nullptr), c.low);
        CloseHandle(file);
    }
}

TEST(File, CallsOnOtherHandlesFail)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    char buffer[4];
    DWORD got = 99;
    // An event handle is not a file: the size comes back as INVALID_FILE_SIZE, and the read fails
    // and sets the count, which starts at 99, to 0.
    EXPECT_EQ(GetFileSize(event, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(ReadFile(event, buffer, 4, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, 4, &got, nullptr));
    CloseHandle(event);
}
