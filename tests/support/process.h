// Runs a program to its end and reports its exit status and output.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN  // no winsock.h: the loopback servers take winsock2.h
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vantorix::testing {

struct ProcessResult {
    int exit_code = -1;  // -1 when killed by a signal or timed out
    bool timed_out = false;
    std::string out;
    std::string err;
};

#ifndef _WIN32

// Runs `argv` with the current environment plus `env` (an empty value
// removes a variable). Standard input is the null device.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& env = {},
                                 int timeout_seconds = 60) {
    TempDir io;
    auto out_path = io / "out", err_path = io / "err";
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) {
            if (v.empty())
                unsetenv(k.c_str());
            else
                setenv(k.c_str(), v.c_str(), 1);
        }
        int in = open("/dev/null", O_RDONLY);
        int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    ProcessResult r;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (true) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!r.timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// The path under which the programs run_process starts see `path`.
inline std::string host_path(const std::string& path) {
    return path;
}

#else

namespace process_detail {

inline std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
inline std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except before a quote.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// The current environment with `env` applied (an empty value removes a
// variable), as a block for CreateProcessW. Names compare without case.
inline std::wstring environment_block(const std::map<std::string, std::string>& env) {
    std::map<std::wstring, std::wstring> changes;
    for (const auto& [k, v] : env) changes[wide(k)] = wide(v);
    auto same_name = [](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(a.c_str(), b.c_str()) == 0;
    };
    std::wstring block;
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* p = current; *p; p += wcslen(p) + 1) {
        std::wstring entry = p;
        size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
        std::wstring name = entry.substr(0, eq);
        bool changed = false;
        for (const auto& change : changes) changed = changed || same_name(change.first, name);
        if (!changed) block += entry + L'\0';
    }
    FreeEnvironmentStringsW(current);
    for (const auto& [k, v] : changes)
        if (!v.empty()) block += k + L'=' + v + L'\0';
    return block + L'\0';
}

// Wine's own mapping between its drives and the host's folders; absent on
// Windows itself.
using WineNameFunction = char* (*)(const wchar_t*);
using WineDosNameFunction = wchar_t* (*)(const char*);

inline WineNameFunction wine_unix_name() {
    return reinterpret_cast<WineNameFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

inline WineDosNameFunction wine_dos_name() {
    return reinterpret_cast<WineDosNameFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
}

// "C:\..." or "Z:/...": an absolute path on a drive.
inline bool is_drive_path(const std::string& arg) {
    return arg.size() >= 3 && std::isalpha(static_cast<unsigned char>(arg[0])) && arg[1] == ':' &&
           (arg[2] == '\\' || arg[2] == '/');
}

// The host's path of a Windows path (UTF-8 both ways).
// Wine maps a path whose last part is missing, not one with missing folders
// on the way, which a program started with it may be about to make (an
// output folder in a folder yet to be made): those are mapped through the
// nearest folder that is there.
inline std::string host_path(const std::string& windows_path) {
    if (char* name = wine_unix_name()(wide(windows_path).c_str())) {
        std::string out = name;
        HeapFree(GetProcessHeap(), 0, name);
        return out;
    }
    const size_t cut = windows_path.find_last_of("\\/");
    if (cut == std::string::npos || cut < 3) return windows_path;
    const std::string parent = host_path(windows_path.substr(0, cut));
    if (parent == windows_path.substr(0, cut)) return windows_path;
    return parent + "/" + windows_path.substr(cut + 1);
}

// The Windows path of a host path (for CreateProcessW).
inline std::wstring dos_path(const std::string& host) {
    wchar_t* name = wine_dos_name()(host.c_str());
    if (!name) return wide(host);
    std::wstring out = name;
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

// `text` with each "\r\n" read as "\n", as a Windows program's text stream
// writes "\n"; a "\r" of its own stays.
inline std::string lines_as_written(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

inline HANDLE inheritable_file(const std::filesystem::path& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts `command_line` with its standard streams on these files (stdin from
// the null device) and no console, unless `flags` say otherwise (0: the
// console of this program). The inheritable handles exist only while the
// lock is held, so a program another thread starts at the same time
// inherits none of them.
inline PROCESS_INFORMATION start(std::wstring command_line, std::wstring environment,
                                 const std::filesystem::path& out, const std::filesystem::path& err,
                                 DWORD flags = CREATE_NO_WINDOW) {
    static std::mutex starting;
    std::lock_guard<std::mutex> lock(starting);
    HANDLE in_h = inheritable_file("NUL", false);
    HANDLE out_h = inheritable_file(out, true), err_h = inheritable_file(err, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_h;
    startup.hStdOutput = out_h;
    startup.hStdError = err_h;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | flags, environment.data(), nullptr, &startup,
                        &info))
        info = PROCESS_INFORMATION{};
    for (HANDLE h : {in_h, out_h, err_h})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return info;
}

}  // namespace process_detail

// Runs `argv` with the current environment plus `env` (an empty value
// removes a variable). Standard input is the null device.
//
// A Windows program (a name ending in ".exe") is started with CreateProcessW
// and waited for; its output is given back with "\n" for its "\r\n". Any other program is one of
// the build machine's own (python3 with its modules, convert, soffice): Wine starts a host program
// when CreateProcessW names one, but gives back no handle to wait on and no
// exit status. So tests/support/host_run.sh is started instead, runs the
// program under its time limit and leaves the exit status in a file this
// function waits for. Its arguments that are absolute Windows paths are
// given to it as the host paths Wine maps them to.
inline ProcessResult run_process(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& env = {},
                                 int timeout_seconds = 60) {
    namespace pd = process_detail;
    TempDir io;
    const auto out_path = io / "out", err_path = io / "err", status_path = io / "status";
    ProcessResult r;
    const std::string& program = argv.at(0);
    const bool windows_program =
        program.size() > 4 && _stricmp(program.c_str() + program.size() - 4, ".exe") == 0;

    std::wstring command_line;
    if (windows_program) {
        // A build tree's program may be named by its host path.
        command_line = program[0] == '/' && pd::wine_dos_name() ? pd::quoted(pd::dos_path(program))
                                                                : pd::quoted(pd::wide(program));
        for (size_t i = 1; i < argv.size(); ++i)
            command_line += L' ' + pd::quoted(pd::wide(argv[i]));
    } else {
        if (!pd::wine_unix_name() || !pd::wine_dos_name()) {
            r.exit_code = 127;
            r.err = "the build machine's programs can be started only under Wine";
            return r;
        }
        std::vector<std::string> host_argv = {
            std::string(VANTORIX_TEST_SUPPORT_DIR) + "/host_run.sh",
            pd::host_path(status_path.u8string()), pd::host_path(out_path.u8string()),
            pd::host_path(err_path.u8string()), std::to_string(timeout_seconds)};
        for (const auto& a : argv) host_argv.push_back(pd::is_drive_path(a) ? pd::host_path(a) : a);
        command_line = pd::quoted(pd::dos_path(host_argv[0])) + L' ';
        for (size_t i = 1; i < host_argv.size(); ++i)
            command_line += pd::quoted(pd::wide(host_argv[i])) + L' ';
    }

    PROCESS_INFORMATION info =
        pd::start(command_line, pd::environment_block(env), out_path, err_path);
    if (windows_program) {
        if (!info.hProcess) {
            r.err = "cannot start " + program;
            return r;
        }
        if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(timeout_seconds) * 1000) !=
            WAIT_OBJECT_0) {
            TerminateProcess(info.hProcess, 1);
            WaitForSingleObject(info.hProcess, INFINITE);
            r.timed_out = true;
        } else {
            DWORD code = 0;
            GetExitCodeProcess(info.hProcess, &code);
            r.exit_code = static_cast<int>(code);
        }
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    } else {
        // host_run.sh stops the program at the limit; a little longer for
        // it to start and to write the status.
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds + 30);
        std::error_code ec;
        while (!std::filesystem::exists(status_path, ec) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string status = read_file(status_path);
        const int code = status.empty() ? -1 : std::atoi(status.c_str());
        if (status.empty() || code == 124)
            r.timed_out = true;
        else if (code <= 128 || code > 128 + 64)  // 129-192: ended by a signal
            r.exit_code = code;
    }
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    if (windows_program) {
        // Its text streams end lines with "\r\n"; the tests compare texts
        // as the program forms them, with "\n".
        r.out = process_detail::lines_as_written(r.out);
        r.err = process_detail::lines_as_written(r.err);
    }
    return r;
}

// The path under which the programs run_process starts see `path`: the
// build machine's for an absolute Windows path, as for their arguments.
inline std::string host_path(const std::string& path) {
    namespace pd = process_detail;
    return pd::is_drive_path(path) && pd::wine_unix_name() ? pd::host_path(path) : path;
}

#endif

// Whether the build machine has `program` on its PATH, for run_process.
inline bool host_has_program(const std::string& program) {
    return run_process({"/bin/sh", "-c", "command -v \"$0\" >/dev/null", program}).exit_code == 0;
}

}  // namespace vantorix::testing
