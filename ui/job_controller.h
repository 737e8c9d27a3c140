// Starting a job from the window's inputs and following it to its end: the
// checks of the inputs, the job's thread and its three signals, the finish.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "job/job_types.h"
#include "job/process_thread.h"
#include "ui/desktop_hooks.h"
#include "ui/job_request.h"

class QLabel;
class QPushButton;
class QTextEdit;
class QWidget;

namespace vantorix::ui {

class StatusPanel;
struct WindowTestPeer;

// The window's inputs as they stand when Start is pressed.
struct JobInputs {
    QString workbook;                 // file_path
    QString output_dir;               // output_path
    QString img_height;               // height_combo's current text
    bool use_custom_rename = false;   // custom_rename_radio
    QString rename_column;            // column_input, as typed
    bool follow_linked_text = false;  // linked_text_check
};

// The window's parts in which a job is shown; all owned by the window.
struct JobView {
    QWidget* window = nullptr;      // parent of the result boxes
    QTextEdit* log_view = nullptr;  // result_text
    QLabel* run_state = nullptr;    // status_label
    StatusPanel* status = nullptr;
    QPushButton* start = nullptr;  // start_btn
};

using JobLauncher = std::function<void(const JobRequest&)>;

class JobController : public QObject {
    Q_OBJECT
  public:
    // `desktop` and `job_launcher` are read at the time of use, so a caller
    // may replace them later; both must outlive the controller.
    JobController(const JobView& view, const DesktopHooks& desktop,
                  const JobLauncher& job_launcher);
    // Waits for a running job to end, so its thread is not destroyed while
    // it runs and its workbook is saved in full.
    ~JobController() override;

    // Checks the inputs, appending an error line to the log view and
    // stopping at the first that fails; otherwise starts the job (or hands
    // the request to job_launcher, when set) and disables Start until the
    // job's result box has closed.
    void start_process(const JobInputs& inputs);

    // Asked when the window is about to close: true when it may close now.
    // With a job running, asks (ask_to_stop_running_job): on "继续处理"
    // nothing changes; on "停止并保存" the job is asked to stop (its
    // downloads under way are called off), the run state reads
    // "正在停止...", and once the job has saved and finished the box
    // "任务已停止" (show_stopped_box) says where the partial result is and
    // how many link cells were done, and the window is closed again (a
    // failed save shows its error box instead). Until then further closes
    // are refused without a word.
    bool may_close();

  public Q_SLOTS:
    // Appends "[HH:MM:SS] {message}" to the log view as plain text and
    // scrolls to it.
    void update_progress(const QString& message);
    // Shows every field of the record in the status area.
    void update_status_from_signal(const vantorix::job::JobStatus& status);
    // While the job waits at a link cell for its download, the run state
    // reads "正在下载: {url}（已等待 {seconds} 秒）" (the address shortened in
    // its middle to fit); "处理中..." again when the wait is over (seconds 0).
    void show_waiting(const QString& url, int seconds);
    // Shows the run state, the finish line and the completion or error box;
    // on "打开" opens the job folder; then enables Start again.
    void process_finished(bool success, const QString& message, const QString& output_dir);

  private:
    friend struct WindowTestPeer;  // tests/ui/window_peer.h: the current job, for tests

    void start_job(const JobRequest& request);

    JobView view_;
    const DesktopHooks& desktop_;
    const JobLauncher& job_launcher_;
    // The current job: empty until the first Start, replaced by each Start
    // that passes its checks.
    std::unique_ptr<job::ProcessThread> process_thread;
    // From the start of process_thread until its finish has been handled.
    bool job_running_ = false;
    // The window asked the job to stop and closes once it has finished and
    // its box has been closed.
    bool close_after_stop_ = false;
    // The current job's last link count (links_signal).
    qint64 links_done_ = 0;
    qint64 links_total_ = 0;
    // The current job's failures so far (failures_signal).
    qint64 download_failed_ = 0;
    qint64 picture_failed_ = 0;
    qint64 other_failed_ = 0;
    // The box of may_close while it is open.
    QPointer<QMessageBox> close_question_;
};

}  // namespace vantorix::ui
