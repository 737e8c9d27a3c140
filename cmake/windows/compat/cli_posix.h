// The POSIX calls cli/main.cpp uses to catch Ctrl-C (pipe, fcntl,
// sigaction), in terms of the C runtime of MinGW-w64. Force-included into
// cli/main.cpp by cmake/windows/CMakeLists.txt, and only there, until
// main.cpp has a Windows branch of its own (SetConsoleCtrlHandler).
//
// What differs from POSIX, and why it is enough for main.cpp:
// - The C runtime calls a SIGINT handler on a thread of its own and resets
//   the signal to its default first; the handler installed here sets itself
//   again before it calls main.cpp's, so a second Ctrl-C reaches it too.
// - SIGTERM is never raised on Windows; installing it does no harm.
// - A pipe is made not inheritable (_O_NOINHERIT), which is what FD_CLOEXEC
//   asks; it cannot be made non-blocking, and needs not be: the handler
//   writes one byte per Ctrl-C into a 4096-byte pipe that a thread drains.
#pragma once

#ifdef _WIN32

#include <fcntl.h>
#include <io.h>

#include <csignal>

#ifndef F_SETFD
#define F_SETFD 2
#define F_SETFL 4
#define FD_CLOEXEC 1
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0x800
#endif
#define SA_RESTART 0x10000000

inline int pipe(int fds[2]) {
    return _pipe(fds, 4096, _O_BINARY | _O_NOINHERIT);
}

// Descriptor flags: already set by pipe() above, or not available.
inline int fcntl(int, int, int) {
    return 0;
}

typedef int sigset_t;
inline int sigemptyset(sigset_t* set) {
    *set = 0;
    return 0;
}

struct sigaction {
    void (*sa_handler)(int);
    sigset_t sa_mask;
    int sa_flags;
};

inline void (*vantorix_cli_signal_handlers[NSIG])(int) = {};

extern "C" inline void vantorix_cli_signal_again(int signal_number) {
    std::signal(signal_number, vantorix_cli_signal_again);
    vantorix_cli_signal_handlers[signal_number](signal_number);
}

inline int sigaction(int signal_number, const struct sigaction* action, struct sigaction*) {
    if (signal_number <= 0 || signal_number >= NSIG || !action || !action->sa_handler) return -1;
    vantorix_cli_signal_handlers[signal_number] = action->sa_handler;
    return std::signal(signal_number, vantorix_cli_signal_again) == SIG_ERR ? -1 : 0;
}

#endif  // _WIN32
