// A small test harness for the end-to-end program, which has to build for
// every target, Windows included, where no test framework is available.
#pragma once

#include <cstddef>

struct TestCase {
    const char* name;
    void (*run)();
};

void check_failed(const char* file, int line, const char* text);
void check_eq_failed(const char* file, int line, const char* text, long long actual, long long expected);
// Marks the running test as skipped; it should return right after.
void skip_test(const char* reason);
// Prints a measured figure or other information under the running test.
void note(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define CHECK(cond)                                     \
    do {                                                \
        if (!(cond))                                    \
            check_failed(__FILE__, __LINE__, #cond);    \
    } while (0)

#define REQUIRE(cond)                                   \
    do {                                                \
        if (!(cond)) {                                  \
            check_failed(__FILE__, __LINE__, #cond);    \
            return;                                     \
        }                                               \
    } while (0)

#define CHECK_EQ(actual, expected)                                                                      \
    do {                                                                                                \
        long long a_ = static_cast<long long>(actual), e_ = static_cast<long long>(expected);           \
        if (a_ != e_)                                                                                   \
            check_eq_failed(__FILE__, __LINE__, #actual " == " #expected, a_, e_);                      \
    } while (0)

// The part of the cases that one program runs: those whose place in the
// tables, counted from 0, is `index` modulo `count`.
struct Shard {
    unsigned index;
    unsigned count;
};

// Runs the tests of `shard` whose names are in `only` (all when `onlyCount`
// is 0), calling `afterEach` after each one, and prints "N passed, N failed,
// N skipped". Returns the process exit status; a shard that holds no case
// passes.
int run_tests(const TestCase* const* tables, const size_t* counts, size_t tableCount, char** only,
              size_t onlyCount, Shard shard, void (*afterEach)());
