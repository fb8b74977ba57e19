#pragma once

#include <string>

// Points HOME at a fresh directory with an .asoundrc in which "default"
// and "qz_named" write what they play, raw, into files in that directory,
// as does "qz_integer", which takes integer samples only, and "qz_paced" is
// the paced PCM (tests/paced_pcm), which appends what it plays to
// alsa_output("qz_paced") and fails as set_paced_fault says.
// Must run before the first ALSA open: alsa-lib reads ~/.asoundrc then.
bool alsa_home_setup();
std::string alsa_output(const char* pcm);
std::string paced_stats();
std::string paced_fault();
// "xrun", "gone", "block", or "" for none.
void set_paced_fault(const char* word);
void alsa_home_remove();
