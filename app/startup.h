// The program's entry, apart from which window it shows: run mode, program
// log, application object, main window, event loop and the start-up failure
// guard.
#pragma once

#include <functional>
#include <memory>

#include "core/run_mode.h"

class QWidget;

namespace vantorix {

// In a packaged run, sends standard output and standard error to the null
// device. Call first thing in main().
void silence_standard_streams(RunMode mode);

// Runs start-up steps 3 to 9 under the failure guard and returns the exit
// status. `make_window` builds the main window; a null window (the usage
// agreement was declined) ends the program with exit status 0 and nothing
// shown. In a packaged run a failure writes error.log beside
// the executable and gives 1; in a development run the trace goes to
// standard error and the status is 1.
int run_application(int argc, char** argv, RunMode mode,
                    const std::function<std::unique_ptr<QWidget>()>& make_window);

// Writes error.log in `dir` for a failed packaged start: "程序启动失败: "
// with the description, then the trace. Any failure to write is ignored.
void write_startup_error(const std::string& dir, std::exception_ptr failure);

}  // namespace vantorix
