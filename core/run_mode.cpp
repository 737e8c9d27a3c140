#include "core/run_mode.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vantorix {

namespace {

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

fs::path executable_path() {
#ifdef _WIN32
    wchar_t buf[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    return fs::path(std::wstring(buf, n));
#elif defined(__APPLE__)
    return fs::path();
#else
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#endif
}

std::string absolute_string(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs.lexically_normal()).string();
}

}  // namespace

namespace {
RunMode g_run_mode = RunMode::Development;
}

RunMode run_mode() {
    return g_run_mode;
}
void set_run_mode(RunMode mode) {
    g_run_mode = mode;
}

std::string application_directory() {
    std::string over = env_or_empty("VANTORIX_APP_DIR");
    if (!over.empty()) return absolute_string(over);
    if (run_mode() == RunMode::Development) {
#ifdef VANTORIX_SOURCE_DIR
        return absolute_string(VANTORIX_SOURCE_DIR);
#endif
    }
    // Packaged: <prefix>/bin/vantorix with its files in <prefix>/share/vantorix.
    fs::path exe_dir = executable_path().parent_path();
    fs::path share = exe_dir.parent_path() / "share" / "vantorix";
    std::error_code ec;
    if (fs::is_directory(share / "icons", ec)) return absolute_string(share);
    return absolute_string(exe_dir);
}

std::string executable_directory() {
    std::string over = env_or_empty("VANTORIX_LOG_DIR");
    if (!over.empty()) return absolute_string(over);
    fs::path exe = executable_path();
    if (exe.empty()) return absolute_string(fs::current_path());
    return absolute_string(exe.parent_path());
}

std::string system_name() {
    std::string over = env_or_empty("VANTORIX_SYSTEM_NAME");
    if (!over.empty()) return over;
#ifdef _WIN32
    return "Windows";
#else
    struct utsname u {};
    if (uname(&u) == 0) return u.sysname;
    return "Linux";
#endif
}

bool is_macos() {
    return system_name() == "Darwin";
}
bool is_windows() {
    return system_name() == "Windows";
}

}  // namespace vantorix
