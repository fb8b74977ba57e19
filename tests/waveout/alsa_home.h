#pragma once

#include <string>

// Points HOME at a fresh directory with an .asoundrc in which "default"
// and "qz_named" write what they play, raw, into files in that directory.
// Must run before the first ALSA open: alsa-lib reads ~/.asoundrc then.
bool alsa_home_setup();
std::string alsa_output(const char* pcm);
void alsa_home_remove();
