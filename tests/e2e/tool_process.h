// Running a command-line program of this build (qzmusic-host, the player)
// the way a user does: standard input from a file, standard output and
// standard error together into another file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ToolProcess;

// The program `name` beside this test program ("qzmusic-host" finds
// qzmusic-host.exe on Windows).
std::string program_beside_self(const char* name);

// Starts `program` with `args`; null when it cannot be started.
ToolProcess* tool_start(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                        const std::string& output);
// The exit code, or -1 when the program still runs after `timeoutMs`.
long tool_wait(ToolProcess* tool, uint32_t timeoutMs);
// Asks it to end as Ctrl-C does where that can be sent (Linux); elsewhere
// it is terminated.
void tool_interrupt(ToolProcess* tool);
#ifndef _WIN32
// Its process id, and that of its child (the player it started), or -1.
int tool_pid(const ToolProcess* tool);
int tool_child(const ToolProcess* tool);
#endif
// Kills it if it still runs and releases it.
void tool_close(ToolProcess* tool);

// The whole file as text, without carriage returns.
std::string read_text(const std::string& path);
