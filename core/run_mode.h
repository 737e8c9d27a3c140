// How this build runs and where its own files are.
#pragma once

#include <functional>
#include <string>

namespace vantorix {

enum class RunMode { Development, Packaged };

// The run mode of this process. Development until the entry sets it.
RunMode run_mode();
void set_run_mode(RunMode mode);

// Directory that holds the program's own files (icons/, the agreement file,
// the tutorial). VANTORIX_APP_DIR overrides it; otherwise a development run
// uses the source tree and a packaged run the install's share folder.
std::string application_directory();

// Directory of the executable file: where a packaged run writes app.log and
// error.log when it can (see log_directory). VANTORIX_LOG_DIR overrides it.
std::string executable_directory();

// Whether this process may write at `path`: a folder it may create files
// in, or an existing file it may write. Asks the system (access(2)), so the
// answer is the one a write would get; a missing path is not writable.
bool path_writable(const std::string& path);

// How the choices below test a path; path_writable unless a caller (a test)
// gives another.
using WritableTest = std::function<bool(const std::string& path)>;

// The per-user folder for the program's state (~/.local/share/vantorix on
// Linux), used where the program's own folders cannot be written. Empty
// until the entry sets it; core itself never looks it up.
std::string user_data_directory();
void set_user_data_directory(const std::string& dir);

// `own_dir` when it is a folder that can be written, otherwise `user_dir`;
// `own_dir` too when `user_dir` is empty.
std::string state_directory(const std::string& own_dir, const std::string& user_dir,
                            const WritableTest& writable = path_writable);

// The file `name` in `own_dir` when the program may write it there (the
// folder can be written, or the file exists there and can be), otherwise in
// `user_dir`; in `own_dir` too when `user_dir` is empty.
std::string state_file(const std::string& own_dir, const std::string& user_dir,
                       const std::string& name, const WritableTest& writable = path_writable);

// Where a packaged run writes app.log and error.log: the executable's
// directory when it can be written, otherwise the per-user folder.
std::string log_directory(const WritableTest& writable = path_writable);

// Name of the operating system: "Darwin", "Windows", or the kernel's own
// name elsewhere. VANTORIX_SYSTEM_NAME overrides it, so the per-system
// behaviour of the window can be exercised on any machine.
std::string system_name();

bool is_macos();
bool is_windows();

}  // namespace vantorix
