// The tests' way to the main window's parts: the widgets a user sees and
// acts on, and what the status area holds. For tests only; the program
// itself reaches them through the window's slots.
#pragma once

#include <QLabel>

#include "ui/job_controller.h"
#include "ui/status_panel.h"
#include "ui/vantorix_app.h"

namespace vantorix::ui {

struct WindowTestPeer {
    explicit WindowTestPeer(VantorixApp& w)
        : window(w),
          job_controller(w.job_controller.get()),
          status_panel(w.status_panel),
          current_row_label(status_panel->current_row_label),
          current_sheet_label(status_panel->current_sheet_label),
          success_count_label(status_panel->success_count_label),
          failed_count_label(status_panel->failed_count_label),
          total_count_label(status_panel->total_count_label) {}

    // The current job, or nullptr before the first Start.
    job::ProcessThread* process_thread() const { return job_controller->process_thread.get(); }
    // The last values shown in the status area.
    const StatusCounters& counters() const { return status_panel->counters(); }

    VantorixApp& window;
    JobController* job_controller;
    StatusPanel* status_panel;
    QLabel* current_row_label;
    QLabel* current_sheet_label;
    QLabel* success_count_label;
    QLabel* failed_count_label;
    QLabel* total_count_label;
};

}  // namespace vantorix::ui
