/*
 * Tests the dynamic-library calls of the Windows API layer against the library at QZ_TEST_LIBRARY.
 * It covers loading by absolute path and looking up entry points. It also checks that names a
 * search path would resolve, and handles of other kinds, are refused.
 */
#include "winapi.h"

#include <gtest/gtest.h>

#include <string>

typedef int (*answer_fn)(void);
typedef BOOL (*signal_fn)(HANDLE);

// Through the generic function type, as a caller of GetProcAddress does.
template <typename T>
static T entry_point(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

TEST(Library, AbsolutePathWithBackslashesIsLoaded)
{
    std::string path = QZ_TEST_LIBRARY;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    HMODULE module = LoadLibraryA(path.c_str());
    ASSERT_NE(module, nullptr);
    // The same library loaded by its forward-slash path gives the same module, so here backslashes
    // are read as separators, unlike in the file calls.
    EXPECT_EQ(LoadLibraryA(QZ_TEST_LIBRARY), module);
    auto answer = entry_point<answer_fn>(module, "qz_test_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(module, "qz_no_such_symbol"), nullptr);
    // A module is not a handle that CloseHandle accepts.
    EXPECT_FALSE(CloseHandle(module));
}

TEST(Library, LibrarySignalsAnEventOfTheProgram)
{
    HMODULE module = LoadLibraryA(QZ_TEST_LIBRARY);
    ASSERT_NE(module, nullptr);
    auto signal = entry_point<signal_fn>(module, "qz_test_signal");
    ASSERT_NE(signal, nullptr);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // A function of the loaded library sets an event that the test program created, so handles
    // pass between the two.
    EXPECT_TRUE(signal(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST(Library, NamesThatWouldUseASearchPathAreRefused)
{
    std::string path = QZ_TEST_LIBRARY;
    std::string base = path.substr(path.rfind('/') + 1);
    const std::string names[] = {base, "libc.so.6", "./" + base, "system\\" + base, "", "/nonexistent/lib.so"};
    for (const std::string& name : names)
        EXPECT_EQ(LoadLibraryA(name.c_str()), nullptr) << name;
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST(Library, ForeignHandlesHaveNoEntryPoints)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(GetProcAddress(event, "qz_test_answer"), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "qz_test_answer"), nullptr);
    CloseHandle(event);
}
