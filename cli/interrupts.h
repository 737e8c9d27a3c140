// How vantorix-cli answers an interrupt (Ctrl-C, or a request to end).
//
// The first asks the running job to stop: its requests under way are
// called off, and the job then saves what is done and finishes as usual.
// The second ends the program at once, with 128 plus the number of the
// signal that ended it (130 for Ctrl-C, 143 for a request to end), after
// removing the job's scratch folder and temporary files
// (files::remove_scratch_now); every other file the job writes took its
// final name only when complete, so ending at once leaves nothing
// half-written under a final name.
#pragma once

namespace vantorix::job {
class WorkbookJob;
}

namespace vantorix::cli {

// From now until stop_watching, interrupts go to `job` as above.
void watch_interrupts(job::WorkbookJob& job);

// The job has ended: an interrupt no longer reaches it.
void stop_watching();

// The system's part (interrupts_posix.cpp, interrupts_windows.cpp): catches
// the system's interrupts and calls handle_interrupt for each, on a thread
// that may take locks and write the log.
void install_interrupt_catcher();

// The n-th interrupt (n from 1); `signal_number` is SIGINT or SIGTERM.
// Does not return from the second on.
void handle_interrupt(int n, int signal_number);

}  // namespace vantorix::cli
