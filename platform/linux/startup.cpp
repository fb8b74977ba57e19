// The Linux entry point: hands the command line to WinMain as a Windows
// start-up would, and returns WinMain's result as the exit code.
#include "command_line.h"
#include "winapi.h"

int main(int argc, char** argv)
{
    std::string line = qz_join_command_line(argc, argv);
    return WinMain(nullptr, nullptr, &line[0], 1);
}
