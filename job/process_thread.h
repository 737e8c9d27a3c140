// The workbook job on its own thread, reporting through Qt signals
// that reach the window's thread as queued calls.
#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>
#include <optional>

#include "job/job_types.h"

Q_DECLARE_METATYPE(vantorix::job::JobStatus)

namespace vantorix::job {

class WorkbookJob;

class ProcessThread : public QThread {
    Q_OBJECT
  public:
    // `output_file` is the folder the user chose. Without params every
    // setting takes its default.
    ProcessThread(QString input_file, QString output_file,
                  std::optional<JobParams> params = std::nullopt, QObject* parent = nullptr);

    QString input_file() const { return input_file_; }
    QString output_file() const { return output_file_; }
    const JobParams& params() const { return params_; }
    // The job folder, once the thread has finished (empty before, and after
    // a failed job). finish_signal carries the same path.
    QString output_dir() const;
    // The saved workbook's path, from the finish on (empty before, and when
    // nothing was saved); readable from any thread once finish_signal has
    // been received.
    QString result_file() const;

    // Asks the job to stop after the link cell at hand and save what is
    // done (WorkbookJob::request_stop); safe from any thread, also before
    // the thread has started its job or after it has ended.
    void request_stop();

  Q_SIGNALS:
    void progress_signal(const QString& message);
    void status_signal(const vantorix::job::JobStatus& status);
    // The whole job's progress: link cells done out of the link cells the
    // workbook holds. First (0, total) once the workbook is loaded, then
    // once after each link cell.
    void links_signal(qint64 done, qint64 total);
    // The job waits at a link cell for its download: the address and the
    // whole seconds so far, once a second; 0 when the wait is over.
    void waiting_signal(const QString& url, int seconds);
    // The link cells that failed so far: downloads that failed, pictures
    // downloaded but not processed (also those the save finds unreadable),
    // and other failures (a check that failed, a download gone missing).
    // Sent after each failure, so a job without one never sends it.
    void failures_signal(qint64 download_failed, qint64 picture_failed, qint64 other_failed);
    // Sent exactly once, as the job's last signal.
    void finish_signal(bool success, const QString& message, const QString& output_dir);

  protected:
    void run() override;

  private:
    friend class SignalReporter;
    QString input_file_;
    QString output_file_;
    JobParams params_;
    QString output_dir_;

    mutable std::mutex result_mutex_;  // guards result_file_
    QString result_file_;
    std::mutex job_mutex_;        // guards job_ against request_stop
    WorkbookJob* job_ = nullptr;  // while run() holds one
    std::atomic<bool> stop_requested_{false};
};

}  // namespace vantorix::job
