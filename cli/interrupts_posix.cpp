// SIGINT and SIGTERM: the handler only writes the signal's number to a
// pipe; a thread of its own reads it and does the rest.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "cli/interrupts.h"

namespace vantorix::cli {

namespace {

int interrupt_pipe[2] = {-1, -1};

extern "C" void on_signal(int signal_number) {
    const int saved = errno;
    const char byte = static_cast<char>(signal_number);
    ssize_t ignored = write(interrupt_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

void install_interrupt_catcher() {
    if (pipe(interrupt_pipe) != 0) return;  // then Ctrl-C ends the program as usual
    fcntl(interrupt_pipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(interrupt_pipe[1], F_SETFD, FD_CLOEXEC);
    fcntl(interrupt_pipe[1], F_SETFL, O_NONBLOCK);
    std::thread([] {
        int seen = 0;
        char byte = 0;
        for (;;) {
            const ssize_t n = read(interrupt_pipe[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            handle_interrupt(++seen, static_cast<unsigned char>(byte));
        }
    }).detach();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace vantorix::cli
