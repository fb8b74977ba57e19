// Finding the decoder program and running it to its end, for the calls that
// wait for it (the file check's --info).
#pragma once

#include <string>
#include <vector>

// The decoder of `player` (null: the qzmusic beside the running program): on
// Linux in the player's library folder, on Windows beside the player.
bool qz_decoder_path(const char* player, std::string* decoder, std::string* why);

// Runs the decoder with `args` to its end (bounded), with what it wrote and
// its exit code.
bool qz_decoder_run(const char* player, const std::vector<std::string>& args, std::string* output, int* code,
                    std::string* why);
