// The program's main window: inputs of a job, tutorial, notice, support
// panel, and the widgets in which a running job is followed.
#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

#include "job/job_types.h"
#include "job/process_thread.h"
#include "ui/desktop_hooks.h"
#include "ui/job_request.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace vantorix::ui {

class StatusPanel;

class VantorixApp : public QMainWindow {
    Q_OBJECT
  public:
    // Builds the window (init_ui). The agreement gate (pass_agreement_gate) comes before it.
    explicit VantorixApp(QWidget* parent = nullptr);
    // Waits for a running job to end (it is never cancelled), so its thread
    // is not destroyed while it runs and its workbook is saved in full.
    ~VantorixApp() override;

    // File dialogs, browser and file browser; replace to answer them without
    // a desktop.
    DesktopHooks desktop = system_desktop();

    // When set, start_process hands each request that passed every check to
    // this function instead of starting a ProcessThread; Start is disabled
    // either way.
    std::function<void(const JobRequest&)> job_launcher;

    // The current job: empty until the first Start, replaced by each Start
    // that passes its checks.
    std::unique_ptr<job::ProcessThread> process_thread;

    // Widgets (owned by the window).
    QPushButton* tutorial_btn = nullptr;
    QLineEdit* file_path = nullptr;
    QPushButton* file_btn = nullptr;
    QLineEdit* output_path = nullptr;
    QPushButton* output_btn = nullptr;
    QComboBox* height_combo = nullptr;
    QCheckBox* default_rename_radio = nullptr;
    QCheckBox* custom_rename_radio = nullptr;
    QLineEdit* column_input = nullptr;
    StatusPanel* status_panel = nullptr;
    QPushButton* start_btn = nullptr;
    QLabel* status_label = nullptr;
    QTextEdit* result_text = nullptr;
    QGroupBox* settings_group = nullptr;
    QGroupBox* support_group = nullptr;
    QTextEdit* support_text = nullptr;
    QLabel* qr_label = nullptr;

  public Q_SLOTS:
    // Keeps the two naming check boxes mutually exclusive; connected to both
    // boxes' stateChanged and tells them apart by sender().
    void on_rename_option_changed(int state);
    void show_tutorial();
    void select_file();
    void select_output_dir();
    // Start: checks the inputs, appending an error line to the log view and
    // stopping at the first that fails; otherwise starts the job (or hands
    // the request to job_launcher) and disables Start until the job's
    // result box has closed.
    void start_process();
    // Appends "[HH:MM:SS] {message}" to the log view as plain text and
    // scrolls to it.
    void update_progress(const QString& message);
    // Shows every field of the record in the status grid.
    void update_status_from_signal(const vantorix::job::JobStatus& status);
    // Shows the run state, the finish line and the completion or error box;
    // on "打开" opens the job folder; then enables Start again.
    void process_finished(bool success, const QString& message, const QString& output_dir);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void init_ui();
    // Sets the minimum and the initial size: 580 x 800, or more where the
    // layout needs more.
    void fit_window_to_layout();
    void start_job(const JobRequest& request);
};

}  // namespace vantorix::ui
