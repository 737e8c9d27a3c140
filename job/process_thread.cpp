/*
 * Runs a workbook job on a worker thread and turns its callbacks into Qt signals. run() keeps both
 * the reporter and the job on its stack, and the job calls the reporter as it works. While the job
 * lives, job_ points to it so that request_stop can reach it from another thread. job_mutex_
 * guards that pointer, and result_mutex_ guards the saved path.
 */
#include "job/process_thread.h"

#include "job/process_xlsx.h"

namespace vantorix::job {

class SignalReporter : public JobReporter {
  public:
    explicit SignalReporter(ProcessThread& thread) : thread_(thread) {}
    void follow(const WorkbookJob* job) { job_ = job; }
    void progress(const std::string& text) override {
        Q_EMIT thread_.progress_signal(QString::fromStdString(text));
    }
    void status(const JobStatus& status) override { Q_EMIT thread_.status_signal(status); }
    void waiting(const std::string& url, int seconds) override {
        Q_EMIT thread_.waiting_signal(QString::fromStdString(url), seconds);
    }
    void links_found(long long count) override {
        links_total_ = count;
        links_done_ = 0;
        Q_EMIT thread_.links_signal(0, count);
    }
    void link_done(const LinkOutcome& outcome) override {
        using Kind = LinkOutcome::Kind;
        // The total from links_found leaves these cells out, so counting them would push done past
        // it: 5 link cells and 2 passed over end at 5 of 5.
        if (outcome.kind == Kind::passed_over) return;
        Q_EMIT thread_.links_signal(++links_done_, links_total_);
        count_failure(outcome.kind);
    }
    // The cell was already counted as done when its picture was placed, so only the failure counts
    // move.
    void link_revised(const LinkOutcome& outcome) override { count_failure(outcome.kind); }
    void finish(bool success, const std::string& message, const std::string& output_dir) override {
        // The path is stored before finish_signal goes out, so a receiver can already read it.
        if (job_ && success) {
            std::lock_guard<std::mutex> lock(thread_.result_mutex_);
            thread_.result_file_ = QString::fromStdString(job_->result_path());
        }
        Q_EMIT thread_.finish_signal(success, QString::fromStdString(message),
                                     QString::fromStdString(output_dir));
    }

  private:
    void count_failure(LinkOutcome::Kind kind) {
        using Kind = LinkOutcome::Kind;
        if (kind == Kind::download_failed)
            ++download_failed_;
        else if (kind == Kind::picture_failed)
            ++picture_failed_;
        else if (kind == Kind::cell_failed || kind == Kind::download_missing)
            ++other_failed_;
        else
            return;
        Q_EMIT thread_.failures_signal(download_failed_, picture_failed_, other_failed_);
    }

    ProcessThread& thread_;
    qint64 download_failed_ = 0;
    qint64 picture_failed_ = 0;
    qint64 other_failed_ = 0;
    const WorkbookJob* job_ = nullptr;
    qint64 links_total_ = 0;
    qint64 links_done_ = 0;
};

ProcessThread::ProcessThread(QString input_file, QString output_file,
                             std::optional<JobParams> params, QObject* parent)
    : QThread(parent),
      input_file_(std::move(input_file)),
      output_file_(std::move(output_file)),
      params_(params.value_or(JobParams{})) {
    // Queued connections copy their arguments, which needs the type registered under this name.
    qRegisterMetaType<vantorix::job::JobStatus>("vantorix::job::JobStatus");
}

QString ProcessThread::output_dir() const {
    return output_dir_;
}

QString ProcessThread::result_file() const {
    std::lock_guard<std::mutex> lock(result_mutex_);
    return result_file_;
}

void ProcessThread::request_stop() {
    std::lock_guard<std::mutex> lock(job_mutex_);
    // Set under the lock that run() takes to publish job_: either the job is found here, or run()
    // sees the flag and passes the stop on.
    stop_requested_.store(true);
    if (job_) job_->request_stop();
}

void ProcessThread::run() {
    SignalReporter reporter(*this);
    WorkbookJob job(input_file_.toStdString(), output_file_.toStdString(), params_, reporter);
    reporter.follow(&job);
    {
        std::lock_guard<std::mutex> lock(job_mutex_);
        job_ = &job;
        if (stop_requested_.load()) job.request_stop();
    }
    job.run();
    {
        // Waits for a request_stop still using the pointer, before the job is destroyed.
        std::lock_guard<std::mutex> lock(job_mutex_);
        job_ = nullptr;
    }
    output_dir_ = QString::fromStdString(job.output_dir());
}

}  // namespace vantorix::job
