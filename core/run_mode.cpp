/*
 * Answers where the program's own files lie, which folders and files it may write, and what system
 * it runs on. Environment overrides come first, then the run mode and the place of the executable.
 * The state and log choices rest on path_writable or a caller's test, with the per-user folder as
 * the fallback. The run mode and that folder are process-wide values, to be set before the choices
 * that depend on them are made.
 */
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

// A variable set to empty text reads the same as an unset one, so an empty override has no effect.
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
    // An empty path stands for an unknown location; executable_directory then takes the current
    // folder.
    return fs::path();
#else
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
#endif
}

// `p` made absolute and normal, in UTF-8 as every path inside the program
// (std::filesystem on Windows reads a narrow path in another encoding).
std::string absolute_string(const fs::path& p) {
    // The error_code form keeps a failure from throwing; the path then comes back as it was given.
    // lexically_normal folds "." and ".." by text alone, so symbolic links stay unresolved.
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return (ec ? p : abs.lexically_normal()).u8string();
}

}  // namespace

namespace {
RunMode g_run_mode = RunMode::Development;
std::string g_user_data_directory;
}  // namespace

RunMode run_mode() {
    return g_run_mode;
}
void set_run_mode(RunMode mode) {
    g_run_mode = mode;
}

std::string application_directory() {
    std::string over = env_or_empty("VANTORIX_APP_DIR");
    if (!over.empty()) return absolute_string(fs::u8path(over));
    // A development build without VANTORIX_SOURCE_DIR falls through to the packaged search.
    if (run_mode() == RunMode::Development) {
#ifdef VANTORIX_SOURCE_DIR
        return absolute_string(fs::u8path(VANTORIX_SOURCE_DIR));
#endif
    }
    // Packaged: <prefix>/bin/vantorix with its files in <prefix>/share/vantorix.
    fs::path exe_dir = executable_path().parent_path();
    // From /usr/bin/vantorix this gives /usr/share/vantorix. Its icons folder marks a real
    // install; without it the executable's own folder is taken.
    fs::path share = exe_dir.parent_path() / "share" / "vantorix";
    std::error_code ec;
    if (fs::is_directory(share / "icons", ec)) return absolute_string(share);
    return absolute_string(exe_dir);
}

std::string executable_directory() {
    std::string over = env_or_empty("VANTORIX_LOG_DIR");
    if (!over.empty()) return absolute_string(fs::u8path(over));
    fs::path exe = executable_path();
    if (exe.empty()) return absolute_string(fs::current_path());
    return absolute_string(exe.parent_path());
}

bool path_writable(const std::string& path) {
    if (path.empty()) return false;
#ifdef _WIN32
    // _waccess looks only at the read-only attribute, which a folder in
    // Program Files does not have although a user cannot write there: the
    // answer comes from really writing, a new file that goes again at once,
    // or opening the file for appending.
    const fs::path target = fs::u8path(path);
    std::error_code ec;
    if (fs::is_directory(target, ec)) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const fs::path probe =
                target / (L".vantorix-write-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                          std::to_wstring(attempt));
            // CREATE_NEW fails on a name already taken, so no existing file is touched, and
            // closing the handle deletes the probe.
            HANDLE handle =
                CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                CloseHandle(handle);
                return true;
            }
            if (GetLastError() != ERROR_FILE_EXISTS) return false;
        }
        return false;
    }
    // OPEN_EXISTING makes a missing file count as not writable instead of creating it, and the
    // share flags admit other programs that hold it open.
    HANDLE handle = CreateFileW(target.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
#else
    std::error_code ec;
    // Creating an entry in a folder takes search permission (X_OK) besides write permission.
    const int wanted = fs::is_directory(path, ec) ? W_OK | X_OK : W_OK;
    return access(path.c_str(), wanted) == 0;
#endif
}

std::string user_data_directory() {
    return g_user_data_directory;
}

void set_user_data_directory(const std::string& dir) {
    g_user_data_directory = dir.empty() ? std::string() : absolute_string(fs::u8path(dir));
}

namespace {

// A folder (not a file standing where one is expected) that `writable` lets
// this process write in.
bool writable_folder(const std::string& dir, const WritableTest& writable) {
    std::error_code ec;
    return fs::is_directory(fs::u8path(dir), ec) && writable(dir);
}

}  // namespace

std::string state_directory(const std::string& own_dir, const std::string& user_dir,
                            const WritableTest& writable) {
    if (user_dir.empty() || writable_folder(own_dir, writable)) return own_dir;
    return user_dir;
}

std::string state_file(const std::string& own_dir, const std::string& user_dir,
                       const std::string& name, const WritableTest& writable) {
    const fs::path own = fs::u8path(own_dir) / fs::u8path(name);
    std::error_code ec;
    // A writable file in a read-only folder stays in use there; a read-only or missing one in such
    // a folder sends the name to user_dir.
    if (user_dir.empty() || writable_folder(own_dir, writable) ||
        (fs::is_regular_file(own, ec) && writable(own.u8string())))
        return own.u8string();
    return (fs::u8path(user_dir) / fs::u8path(name)).u8string();
}

std::string log_directory(const WritableTest& writable) {
    return state_directory(executable_directory(), user_data_directory(), writable);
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

// Follows the VANTORIX_SYSTEM_NAME override, unlike the _WIN32 branches fixed at build time.
bool is_macos() {
    return system_name() == "Darwin";
}
bool is_windows() {
    return system_name() == "Windows";
}

}  // namespace vantorix
