#pragma once

#include "harness.h"
#include "signals.h"

#include <gtest/gtest.h>

// The library under test, bound once per process, and a fresh capture
// directory per test.
struct WaveOutTest : testing::Test {
    static inline WaveOutApi api;
    std::string dir;
    HANDLE event = reinterpret_cast<HANDLE>(0x5e7);

    static void SetUpTestSuite() { api = bind_library(WINMM_PATH); }

    void SetUp() override
    {
        signals_reset();
        dir = make_temp_dir();
        use_backend("capture-fast:" + dir);
    }
    void TearDown() override
    {
        signals_reset();
        remove_tree(dir);
    }

    static void use_backend(const std::string& value) { setenv("QZMUSIC_WAVE_OUT", value.c_str(), 1); }

    MMRESULT open(HWAVEOUT* hwo, const FormatRecord& f)
    {
        return api.open(hwo, WAVE_MAPPER, &f.wfx, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT);
    }

    // Waits until the event has been signalled `count` times in all.
    void await_signals(size_t count)
    {
        size_t seen = signals_of(event);
        while (seen < count) {
            size_t now = signals_wait(event, seen);
            ASSERT_GT(now, seen) << "no signal in a second";
            seen = now;
        }
    }
};
