// Every test runs with HOME in a directory of its own whose .asoundrc routes
// ALSA's default PCM, and a few named ones, into files, so that the ALSA
// backend is tested the same on a machine without a sound card.
#include "alsa_home.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (!alsa_home_setup())
        return 1;
    int result = RUN_ALL_TESTS();
    alsa_home_remove();
    return result;
}
