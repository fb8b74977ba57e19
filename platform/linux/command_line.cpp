/*
 * Joins the arguments after argv[0] with single blanks; with none, the result is empty.
 */
#include "command_line.h"

std::string qz_join_command_line(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}
