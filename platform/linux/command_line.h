// The command line that WinMain receives: the program's arguments after its
// own name, joined with one blank each, as a Windows program sees the text
// after its name. An empty string when there are none.
#pragma once

#include <string>

std::string qz_join_command_line(int argc, char** argv);
