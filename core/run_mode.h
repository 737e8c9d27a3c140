// How this build runs and where its own files are.
#pragma once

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
// error.log. VANTORIX_LOG_DIR overrides it.
std::string executable_directory();

// Name of the operating system: "Darwin", "Windows", or the kernel's own
// name elsewhere. VANTORIX_SYSTEM_NAME overrides it, so the per-system
// behaviour of the window can be exercised on any machine.
std::string system_name();

bool is_macos();
bool is_windows();

}  // namespace vantorix
