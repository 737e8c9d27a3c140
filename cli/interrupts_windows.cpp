// Ctrl-C, Ctrl-Break and the console's close: the system calls the handler
// on a thread of its own for each event, so it does the work itself.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "cli/interrupts.h"

namespace vantorix::cli {

namespace {

std::atomic<int> seen{0};

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            handle_interrupt(++seen, SIGINT);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: {
            // The system ends the process when this returns, and a few seconds
            // later if it does not: the job gets most of them to save what is
            // done (the program then ends as usual, this thread with it), and
            // the program ends as at a second interrupt if it is not done.
            handle_interrupt(++seen, SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
            handle_interrupt(2, SIGTERM);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

void install_interrupt_catcher() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace vantorix::cli
