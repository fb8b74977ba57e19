#pragma once

#include <string>

// Points HOME at a fresh directory with an .asoundrc in which "default"
// and "qz_named" write what they play, raw, into files in that directory,
// as does "qz_integer", which takes integer samples only, and "qz_paced", the paced test PCM (tests/paced_pcm), writes what it
// played and its statistics there too. Must run before the first ALSA
// open: alsa-lib reads ~/.asoundrc then.
bool alsa_home_setup();
std::string alsa_output(const char* pcm);
std::string alsa_paced_stats();
void alsa_home_remove();
