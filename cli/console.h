// What vantorix-cli needs of the system's terminal and command line.
#pragma once

#include <string>
#include <vector>

namespace vantorix::cli {

// The command line's arguments after the program's name, as UTF-8 (on
// Windows taken from the wide command line, whatever the code page).
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Makes the terminal show the UTF-8 that the program writes. Answers
// whether standard error is a terminal that redraws a line in place
// ("\r" and the erase-line sequence), which the live status line needs.
bool prepare_terminal();

// Whether standard output is a terminal (a console on Windows), not a file
// or a pipe.
bool output_is_terminal();

}  // namespace vantorix::cli
