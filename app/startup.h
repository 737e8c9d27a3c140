// The program's entry, apart from which window it shows: run mode, program
// log, application object, main window, event loop and the start-up failure
// guard.
#pragma once

#include <functional>
#include <memory>

#include "core/run_mode.h"

class QString;
class QWidget;

namespace vantorix {

// In a packaged run, sends standard output and standard error to the null
// device. Call first thing in main().
void silence_standard_streams(RunMode mode);

// Runs start-up steps 3 to 9 under the failure guard and returns the exit
// status. `make_window` builds the main window; a null window (the usage
// agreement was declined) ends the program with exit status 0 and nothing
// shown. In a packaged run the logs go beside the executable, or to the
// per-user folder when the executable's directory cannot be written
// (log_directory); a failure writes error.log there and gives 1; in a development run the trace
// goes to standard error and the status is 1.
int run_application(int argc, char** argv, RunMode mode,
                    const std::function<std::unique_ptr<QWidget>()>& make_window);

// The program's name for the toolkit, "vantorix", with no organisation,
// and from it the per-user folder for its state (QStandardPaths'
// AppDataLocation: $XDG_DATA_HOME/vantorix, ~/.local/share/vantorix by
// default). Sets both for the rest of the run (set_user_data_directory) and
// works the built-in paths out again. run_application calls it first.
void set_up_user_state();

// Installs the toolkit's own Simplified Chinese texts ("qtbase_zh_CN" from
// `dir`, by default Qt's translations folder) on the application, whatever
// the system's language, so standard dialogs and buttons read Chinese.
// Needs the application object. Without the file, one WARNING and the
// toolkit's English texts; the result says whether they were installed.
bool install_toolkit_translations();
bool install_toolkit_translations(const QString& dir);

// Makes `dir` when it is the per-user folder and does not exist yet; the
// program's own folders are never made. Failures are left to the writer.
void make_user_folder_for(const std::string& dir);

// Writes error.log in `dir` for a failed packaged start: "程序启动失败: "
// with the description, then the trace. Any failure to write is ignored.
void write_startup_error(const std::string& dir, std::exception_ptr failure);

}  // namespace vantorix
