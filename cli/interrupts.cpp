/*
 * Passes interrupts on to the running job through one pointer guarded by a mutex. watch_interrupts
 * sets the pointer before it installs the catcher, handle_interrupt reads it, and stop_watching
 * clears it, which must happen before the job is destroyed.
 */
#include "cli/interrupts.h"

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "core/new_file.h"
#include "job/process_xlsx.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vantorix::cli {

namespace {

std::mutex stop_mutex;
job::WorkbookJob* job_to_stop = nullptr;  // while it runs

void write_to_stderr(const char* text, unsigned size) {
#ifdef _WIN32
    int ignored = _write(2, text, size);
#else
    ssize_t ignored = write(2, text, size);
#endif
    (void)ignored;
}

}  // namespace

void watch_interrupts(job::WorkbookJob& job) {
    {
        std::lock_guard<std::mutex> lock(stop_mutex);
        job_to_stop = &job;
    }
    install_interrupt_catcher();
}

void stop_watching() {
    std::lock_guard<std::mutex> lock(stop_mutex);
    job_to_stop = nullptr;
}

void handle_interrupt(int n, int signal_number) {
    if (n > 1) {
        // std::_Exit runs no destructors, so the scratch files have to be removed first.
        files::remove_scratch_now();
        std::_Exit(128 + signal_number);
    }
    log::info(signal_number == SIGTERM ? "收到终止信号，正在停止" : "收到中断信号，正在停止");
    {
        // Held through request_stop, so that stop_watching cannot return, and the job cannot go
        // away, in the middle of the call.
        std::lock_guard<std::mutex> lock(stop_mutex);
        if (job_to_stop) job_to_stop->request_stop();
    }
    static const char line[] =
        "\n正在停止：已取消进行中的下载，正在保存已处理的部分…（再按一次 Ctrl-C 立即退出）\n";
    write_to_stderr(line, sizeof line - 1);
}

}  // namespace vantorix::cli
