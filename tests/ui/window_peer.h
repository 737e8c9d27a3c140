// The tests' way to the main window's private parts: its widgets, the job
// controller and what the status area holds. For tests only (and the
// screenshot runner); the program reaches them through the window's slots.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTextEdit>

#include "ui/job_controller.h"
#include "ui/status_panel.h"
#include "ui/vantorix_app.h"

namespace vantorix::ui {

struct WindowTestPeer {
    explicit WindowTestPeer(VantorixApp& w)
        : job_controller(w.job_controller.get()),
          tutorial_btn(w.tutorial_btn),
          file_path(w.file_path),
          file_btn(w.file_btn),
          output_path(w.output_path),
          output_btn(w.output_btn),
          height_combo(w.height_combo),
          default_rename_radio(w.default_rename_radio),
          custom_rename_radio(w.custom_rename_radio),
          column_input(w.column_input),
          linked_text_check(w.linked_text_check),
          status_panel(w.status_panel),
          current_row_label(status_panel->current_row_label),
          current_sheet_label(status_panel->current_sheet_label),
          success_count_label(status_panel->success_count_label),
          failed_count_label(status_panel->failed_count_label),
          total_count_label(status_panel->total_count_label),
          links_bar(status_panel->links_bar),
          download_failed_label(status_panel->download_failed_label),
          start_btn(w.start_btn),
          status_label(w.status_label),
          result_text(w.result_text),
          settings_group(w.settings_group),
          support_group(w.support_group),
          support_text(w.support_text),
          qr_label(w.qr_label),
          controls_scroll(w.controls_scroll),
          log_splitter(w.log_splitter) {}

    // The current job, or nullptr before the first Start.
    job::ProcessThread* process_thread() const { return job_controller->process_thread.get(); }
    // The last values shown in the status area.
    const StatusCounters& counters() const { return status_panel->counters(); }

    JobController* job_controller;
    QPushButton* tutorial_btn;
    QLineEdit* file_path;
    QPushButton* file_btn;
    QLineEdit* output_path;
    QPushButton* output_btn;
    QComboBox* height_combo;
    QCheckBox* default_rename_radio;
    QCheckBox* custom_rename_radio;
    QLineEdit* column_input;
    QCheckBox* linked_text_check;
    StatusPanel* status_panel;
    QLabel* current_row_label;
    QLabel* current_sheet_label;
    QLabel* success_count_label;
    QLabel* failed_count_label;
    QLabel* total_count_label;
    QProgressBar* links_bar;
    QLabel* download_failed_label;
    QPushButton* start_btn;
    QLabel* status_label;
    QTextEdit* result_text;
    QGroupBox* settings_group;
    QGroupBox* support_group;
    QTextEdit* support_text;
    QLabel* qr_label;
    // The left column's scroll area, and the splitter between it and the log.
    QScrollArea* controls_scroll;
    QSplitter* log_splitter;
};

}  // namespace vantorix::ui
