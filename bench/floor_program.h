// Programs that do the least the player's design asks for, as floors to
// measure the player against. Both are modes of the benchmark program.
#pragma once

#include <string>

// --poll-loop SECONDS: the command loop's idle passes and nothing else:
// look at the host without waiting, sleep 20 ms.
int poll_loop_main(double seconds);
// --floor WAVE SECONDS: the same loop, while a second thread loops the PCM
// of WAVE (a 44.1 kHz 16-bit stereo file of this benchmark's own, with a
// 44-byte header) into ALSA's default device, one period per 16 KiB buffer
// and waking once per buffer.
int floor_main(const std::string& wave, double seconds);
