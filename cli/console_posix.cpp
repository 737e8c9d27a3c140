/*
 * Copies argv as it stands and asks isatty about standard error and standard output.
 */
#include <unistd.h>

#include "cli/console.h"

namespace vantorix::cli {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    // With argc 0 there is no program name to skip, and the range is empty.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool prepare_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

}  // namespace vantorix::cli
