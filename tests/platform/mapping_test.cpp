/*
 * Tests the shared-memory mapping calls of the Windows API layer: named blocks created and opened
 * by name, views of them, and when a name disappears. It also checks what happens after
 * qz_protect_views from mapping.h when a block shrinks under a view. Names carry the process id so
 * that runs at the same time do not meet. name_exists looks for the backing file under /dev/shm
 * directly. ForeignObject makes a block with shm_open instead, so that a test can resize it behind
 * the layer.
 */
#include "mapping.h"
#include "winapi.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

static std::string unique_name(const char* what)
{
    return std::string("qzplatform-test-") + what + "-" + std::to_string(getpid());
}

TEST(Mapping, CreatedBlockIsSharedWithAnOpenerAndZeroFilled)
{
    std::string name = unique_name("shared");
    HANDLE created = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    ASSERT_NE(created, nullptr);
    HANDLE opened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(opened, nullptr);

    auto* writer = static_cast<unsigned char*>(MapViewOfFile(created, FILE_MAP_ALL_ACCESS, 0, 0, 280));
    // The reader is volatile, so each read goes to memory and sees the store the writer made
    // through the other view.
    auto* reader = static_cast<volatile unsigned char*>(MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 280));
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(reader, nullptr);
    // A fresh block reads as zeros at both ends of the 280-byte view.
    EXPECT_EQ(reader[0], 0);
    EXPECT_EQ(reader[279], 0);
    writer[0] = 0x31;
    writer[279] = 0x51;
    EXPECT_EQ(reader[0], 0x31);
    EXPECT_EQ(reader[279], 0x51);

    EXPECT_TRUE(UnmapViewOfFile(writer));
    // Unmapping the same view a second time fails.
    EXPECT_FALSE(UnmapViewOfFile(writer));
    EXPECT_TRUE(UnmapViewOfFile(const_cast<unsigned char*>(reader)));
    EXPECT_TRUE(CloseHandle(opened));
    EXPECT_TRUE(CloseHandle(created));
}

TEST(Mapping, ClosingTheCreatorRemovesTheNameButKeepsViews)
{
    std::string name = unique_name("lifetime");
    HANDLE created = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 280, name.c_str());
    ASSERT_NE(created, nullptr);
    // A name that is still in use can't be created again.
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 280, name.c_str()), nullptr);
    // A length of 0 maps the whole object, here 280 bytes, which the write to byte 279 below
    // relies on.
    auto* view = static_cast<unsigned char*>(MapViewOfFile(created, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    CloseHandle(created);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    view[279] = 1;  // the whole object is mapped and still there
    EXPECT_TRUE(UnmapViewOfFile(view));
}

static bool name_exists(const std::string& name)
{
    return access(("/dev/shm/" + name).c_str(), F_OK) == 0;
}

// As on Windows, the name lives while any handle to it is open, in any
// process, whichever closes first, and goes with the last one.
TEST(Mapping, NameGoesWithTheLastHandleWhoeverHoldsIt)
{
    // Both orders are run, because the name must outlive whichever handle closes first.
    for (bool creatorFirst : {true, false}) {
        std::string name = unique_name("last");
        HANDLE created = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 280, name.c_str());
        ASSERT_NE(created, nullptr);
        HANDLE opened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
        ASSERT_NE(opened, nullptr);
        CloseHandle(creatorFirst ? created : opened);
        EXPECT_TRUE(name_exists(name)) << creatorFirst;
        // While one handle remains, opening by name still works, and closing that new handle must
        // not remove the name either.
        HANDLE again = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
        EXPECT_NE(again, nullptr) << creatorFirst;
        CloseHandle(again);
        EXPECT_TRUE(name_exists(name)) << creatorFirst;
        CloseHandle(creatorFirst ? opened : created);
        EXPECT_FALSE(name_exists(name)) << creatorFirst;
    }
}

// A creator killed with its handle open leaves the name to the handles of
// others: the last of them removes it.
TEST(Mapping, KilledCreatorLeavesTheNameToTheLastOpener)
{
    std::string name = unique_name("killed");
    // The child reports through the pipe whether it created the block, so the parent opens it only
    // once it exists.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t creator = fork();
    ASSERT_GE(creator, 0);
    if (creator == 0) {
        HANDLE created = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 280, name.c_str());
        char byte = created != nullptr ? 1 : 0;
        // The child then waits in pause until the parent kills it, so it never closes its handle.
        if (write(ready[1], &byte, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 1);
    HANDLE opened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    EXPECT_NE(opened, nullptr);
    // SIGKILL gives the child no chance to close its handle, and waitpid makes sure it is gone
    // before the name is checked.
    kill(creator, SIGKILL);
    waitpid(creator, nullptr, 0);
    EXPECT_TRUE(name_exists(name));
    CloseHandle(opened);
    EXPECT_FALSE(name_exists(name));
}

TEST(Mapping, ViewLongerThanTheObjectIsRefused)
{
    std::string name = unique_name("short");
    HANDLE created = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 279, name.c_str());
    ASSERT_NE(created, nullptr);
    HANDLE opened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(opened, nullptr);
    // A 279-byte object can't back a 280-byte view, but a view of exactly 279 bytes is allowed.
    EXPECT_EQ(MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 280), nullptr);
    void* whole = MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 279);
    EXPECT_NE(whole, nullptr);
    UnmapViewOfFile(whole);
    CloseHandle(opened);
    CloseHandle(created);
}

// A block made by other means than ours, as a host may make it, and opened
// through the platform layer; its size can be changed under the opener.
struct ForeignObject {
    std::string name;
    int fd = -1;
    HANDLE opened = nullptr;

    // The object is created with O_EXCL and sized with ftruncate, then opened through the layer by
    // its name without the leading slash. If any step fails, opened stays null, which each test
    // asserts against.
    ForeignObject(const char* what, off_t size) : name("/" + unique_name(what))
    {
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0 && ftruncate(fd, size) == 0)
            opened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str() + 1);
    }
    // Closes the handle and the descriptor if they were made, and unlinks the name in every case.
    ~ForeignObject()
    {
        if (opened != nullptr)
            CloseHandle(opened);
        shm_unlink(name.c_str());
        if (fd >= 0)
            close(fd);
    }
};

TEST(Mapping, ObjectShrunkAfterOpeningIsRefused)
{
    ForeignObject object("foreign", 100);
    ASSERT_NE(object.opened, nullptr);
    // The object is only 100 bytes long, so a 280-byte view of it is refused.
    EXPECT_EQ(MapViewOfFile(object.opened, FILE_MAP_ALL_ACCESS, 0, 0, 280), nullptr);
}

// Whoever may open a block may truncate it under the views of others; on
// Windows a section can't shrink, so no view may ever fault.
TEST(Mapping, ViewOfAnObjectTruncatedToNothingReadsAllOnes)
{
    const size_t SIZE = 3 * 4096;
    qz_protect_views();
    ForeignObject object("truncated", SIZE);
    ASSERT_NE(object.opened, nullptr);
    auto* view = static_cast<volatile unsigned char*>(MapViewOfFile(object.opened, FILE_MAP_ALL_ACCESS, 0, 0, SIZE));
    ASSERT_NE(view, nullptr);
    view[0] = 1;
    view[SIZE - 1] = 2;

    // Truncating through another descriptor leaves the whole view past the object's end. Every
    // byte, the two written above included, must now read 0xFF instead of faulting.
    ASSERT_EQ(ftruncate(object.fd, 0), 0);
    size_t ones = 0;
    for (size_t i = 0; i < SIZE; i++)
        ones += view[i] == 0xFF;
    EXPECT_EQ(ones, SIZE);
    // The view stays usable, apart from the object.
    view[5] = 7;
    EXPECT_EQ(view[5], 7);
    // Growing the object back does not replace what the view holds: the 7 written after the
    // truncation is still read.
    ASSERT_EQ(ftruncate(object.fd, SIZE), 0);
    EXPECT_EQ(view[5], 7);

    EXPECT_TRUE(UnmapViewOfFile(const_cast<unsigned char*>(view)));
}

// Only views are rescued: any other mapping beyond its object's end still
// faults as before.
TEST(Mapping, FaultOutsideEveryViewStillEndsTheProcess)
{
    qz_protect_views();
    ForeignObject object("foreign-fault", 4096);
    void* view = MapViewOfFile(object.opened, FILE_MAP_ALL_ACCESS, 0, 0, 4096);
    ASSERT_NE(view, nullptr);
    // A second, plain mmap of the same descriptor is not a view the layer made.
    auto* other = static_cast<volatile unsigned char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, object.fd, 0));
    ASSERT_NE(other, MAP_FAILED);
    ASSERT_EQ(ftruncate(object.fd, 0), 0);
    // A sanitizer's own handler may end the process its way: only that it
    // does not go on is checked.
    EXPECT_EXIT(
        {
            unsigned char byte = other[0];
            _exit(byte == 0x55 ? 3 : 0);
        },
        [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; }, "");
    // Only the parent reaches this point, since EXPECT_EXIT runs the read in a child process.
    munmap(const_cast<unsigned char*>(other), 4096);
    UnmapViewOfFile(view);
}

TEST(Mapping, UnusableNamesAreRefused)
{
    std::string missing = unique_name("missing");
    std::string tooLong(300, 'n');
    const char* names[] = {missing.c_str(), "", "a/b", "../etc", tooLong.c_str(), nullptr};
    for (const char* name : names)
        EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name), nullptr) << (name ? name : "(null)");
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 280, "x/y"), nullptr);
}

TEST(Mapping, OnlyMemoryBackedReadWriteBlocksOfSomeSize)
{
    std::string name = unique_name("args");
    // A size of 0, a protection other than PAGE_READWRITE and a null file handle each fail, and
    // none leaves a name behind for the open that follows.
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, name.c_str()), nullptr);
    EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, 0x02, 0, 280, name.c_str()), nullptr);
    EXPECT_EQ(CreateFileMappingA(nullptr, nullptr, PAGE_READWRITE, 0, 280, name.c_str()), nullptr);
    EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()), nullptr);
}

TEST(Mapping, ForeignPointersAreNoViewsOrMappings)
{
    int local = 0;
    // A pointer to a local is neither a view to unmap nor a mapping handle, and an event handle
    // can't be mapped either.
    EXPECT_FALSE(UnmapViewOfFile(&local));
    EXPECT_EQ(MapViewOfFile(&local, FILE_MAP_ALL_ACCESS, 0, 0, 280), nullptr);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(MapViewOfFile(event, FILE_MAP_ALL_ACCESS, 0, 0, 280), nullptr);
    CloseHandle(event);
}
