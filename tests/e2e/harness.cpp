/*
 * Runs end-to-end cases from tables one at a time and judges each from two file-level flags that
 * CHECK, REQUIRE and skip_test set while it runs. run_tests clears the flags before each case,
 * calls the afterEach hook, then prints a verdict in which a failure outranks a skip.
 */
#include "harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Counts the running case's failed checks only; run_tests clears it before each case.
static int s_failures;
static bool s_skipped;

void check_failed(const char* file, int line, const char* text)
{
    printf("  FAILED %s:%d: %s\n", file, line, text);
    fflush(stdout);
    s_failures++;
}

void check_eq_failed(const char* file, int line, const char* text, long long actual, long long expected)
{
    printf("  FAILED %s:%d: %s (got %lld, expected %lld)\n", file, line, text, actual, expected);
    fflush(stdout);
    s_failures++;
}

void skip_test(const char* reason)
{
    printf("  skipped: %s\n", reason);
    s_skipped = true;
}

void note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    printf("  ");
    vprintf(format, args);
    printf("\n");
    va_end(args);
    fflush(stdout);
}

static bool selected(const char* name, char** only, size_t onlyCount)
{
    if (onlyCount == 0)
        return true;
    for (size_t i = 0; i < onlyCount; i++)
        if (strcmp(only[i], name) == 0)
            return true;
    return false;
}

int run_tests(const TestCase* const* tables, const size_t* counts, size_t tableCount, char** only,
              size_t onlyCount, Shard shard, void (*afterEach)())
{
    int passed = 0, failed = 0, skipped = 0;
    unsigned place = 0;
    for (size_t t = 0; t < tableCount; t++) {
        for (size_t i = 0; i < counts[t]; i++) {
            const TestCase& test = tables[t][i];
            // place advances for every case in the tables, selected or not, so the name filter
            // never moves cases between shards: with count 3, index 1 takes places 1, 4, 7.
            if (place++ % shard.count != shard.index || !selected(test.name, only, onlyCount))
                continue;
            printf("[ RUN  ] %s\n", test.name);
            fflush(stdout);
            s_failures = 0;
            s_skipped = false;
            test.run();
            afterEach();
            const char* verdict = s_failures ? "FAIL" : s_skipped ? "SKIP" : "  OK";
            printf("[ %s ] %s\n", verdict, test.name);
            fflush(stdout);
            if (s_failures)
                failed++;
            else if (s_skipped)
                skipped++;
            else
                passed++;
        }
    }
    printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    // A run where nothing passed or was skipped fails, unless it is sharded, where one shard may
    // hold no selected case.
    return failed == 0 && (passed + skipped > 0 || shard.count > 1) ? 0 : 1;
}
