#include "ui/job_controller.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QTime>

#include <algorithm>

#include "core/log.h"
#include "ui/log_view.h"
#include "ui/result_boxes.h"
#include "ui/status_panel.h"

namespace vantorix::ui {

namespace {

bool is_column_letters(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return false;
    return true;
}

}  // namespace

JobController::JobController(const JobView& view, const DesktopHooks& desktop,
                             const JobLauncher& job_launcher)
    : view_(view), desktop_(desktop), job_launcher_(job_launcher) {}

JobController::~JobController() {
    if (!process_thread) return;
    // A job still running when the window goes (the event loop ended
    // without a close) runs to its end and saves its workbook. Its signals
    // have no window left to reach.
    process_thread->disconnect(this);
    if (process_thread->isRunning()) log::info("窗口已关闭，等待当前任务结束");
    process_thread->wait();
}

// Every check comes before anything changes: a Start that stops at one
// leaves the log (but for the error line), the run state, the status area
// and the button as they were, and says why in a box as well.
void JobController::start_process(const JobInputs& inputs) {
    // Start is disabled while a job runs; a click that still arrives (queued
    // before the job began) starts nothing and changes nothing.
    if (job_running_) return;
    auto refuse = [this](const QString& reason) {
        append_log_line(view_.log_view, QStringLiteral("错误: ") + reason);
        show_input_error_box(view_.window, reason);
    };
    if (inputs.workbook.isEmpty()) return refuse(QStringLiteral("请选择Excel文件"));
    if (inputs.output_dir.isEmpty()) return refuse(QStringLiteral("请选择输出位置"));

    QString column;
    if (inputs.use_custom_rename) {
        column = inputs.rename_column.trimmed().toUpper();
        if (column.isEmpty()) return refuse(QStringLiteral("选择了自定义重命名但未指定列号"));
        if (!is_column_letters(column))
            return refuse(QStringLiteral("列号格式不正确，请输入如A、B、C或AA、AB等格式"));
    }

    view_.log_view->clear();
    view_.run_state->setText(QStringLiteral("处理中..."));
    // A new job starts from the first texts rather than showing the
    // previous job's figures until its first record.
    view_.status->reset();

    JobRequest request;
    request.workbook = inputs.workbook;
    request.output_dir = inputs.output_dir;
    request.params.img_height = inputs.img_height.toStdString();
    request.params.use_custom_rename = inputs.use_custom_rename;
    request.params.rename_column = column.toStdString();
    request.params.follow_linked_text = inputs.follow_linked_text;
    if (job_launcher_) {
        job_launcher_(request);
    } else {
        start_job(request);
    }
    view_.start->setEnabled(false);
}

void JobController::start_job(const JobRequest& request) {
    // The previous job has sent its finish, but its thread may still be
    // leaving run(): it must end before its object goes.
    if (process_thread) process_thread->wait();
    process_thread =
        std::make_unique<job::ProcessThread>(request.workbook, request.output_dir, request.params);
    job::ProcessThread* thread = process_thread.get();
    connect(thread, &job::ProcessThread::progress_signal, this, &JobController::update_progress,
            Qt::QueuedConnection);
    connect(thread, &job::ProcessThread::finish_signal, this, &JobController::process_finished,
            Qt::QueuedConnection);
    connect(thread, &job::ProcessThread::status_signal, this,
            &JobController::update_status_from_signal, Qt::QueuedConnection);
    connect(
        thread, &job::ProcessThread::links_signal, this,
        [this](qint64 done, qint64 total) {
            links_done_ = done;
            links_total_ = total;
            view_.status->show_links(done, total);
        },
        Qt::QueuedConnection);
    connect(thread, &job::ProcessThread::waiting_signal, this, &JobController::show_waiting,
            Qt::QueuedConnection);
    connect(
        thread, &job::ProcessThread::failures_signal, this,
        [this](qint64 download_failed, qint64 picture_failed, qint64 other_failed) {
            download_failed_ = download_failed;
            picture_failed_ = picture_failed;
            other_failed_ = other_failed;
            view_.status->show_download_failures(download_failed);
        },
        Qt::QueuedConnection);
    links_done_ = links_total_ = 0;
    download_failed_ = picture_failed_ = other_failed_ = 0;
    job_running_ = true;
    thread->start();
}

bool JobController::may_close() {
    // Stopping, or telling what the stop saved: the window closes itself
    // after that.
    if (close_after_stop_) return false;
    if (!job_running_) return true;
    if (!ask_to_stop_running_job(view_.window, &close_question_)) return false;
    // The job may have finished while the box was open.
    if (!job_running_) return true;
    log::info("窗口关闭：停止当前任务并保存已处理的部分");
    close_after_stop_ = true;
    view_.run_state->setText(QStringLiteral("正在停止..."));
    update_progress(QStringLiteral("正在停止：已取消进行中的下载，正在保存已处理的部分…"));
    process_thread->request_stop();
    return false;
}

void JobController::update_progress(const QString& message) {
    const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    append_log_line(view_.log_view, QStringLiteral("[") + stamp + QStringLiteral("] ") + message);
    QScrollBar* bar = view_.log_view->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void JobController::show_waiting(const QString& url, int seconds) {
    // A stop under way, or a job that has finished, keeps its own text.
    if (!job_running_ || close_after_stop_) return;
    QLabel* state = view_.run_state;
    if (seconds <= 0) {
        state->setText(QStringLiteral("处理中..."));
        state->setToolTip(QString());
        return;
    }
    const QString text = QStringLiteral("正在下载: %1（已等待 %2 秒）").arg(url).arg(seconds);
    // A long address is shortened in its middle to the label's width; the
    // whole text is the label's tip.
    const QString tail = QStringLiteral("（已等待 %1 秒）").arg(seconds);
    const QFontMetrics metrics = state->fontMetrics();
    const int room = std::max(
        0, state->width() - metrics.horizontalAdvance(QStringLiteral("正在下载: ") + tail));
    state->setText(QStringLiteral("正在下载: ") + metrics.elidedText(url, Qt::ElideMiddle, room) +
                   tail);
    state->setToolTip(text);
}

void JobController::update_status_from_signal(const vantorix::job::JobStatus& status) {
    view_.status->show_status(status);
}

void JobController::process_finished(bool success, const QString& message,
                                     const QString& output_dir) {
    job_running_ = false;
    // A job that ends while the window asks whether to stop it needs no
    // answer: the box goes, as with "继续处理", and the finish shows as usual.
    if (close_question_) close_question_->reject();
    if (close_after_stop_) {
        // The window was closed with "停止并保存": the program ends now that
        // the job has saved, once it has said what and where (further
        // closes meanwhile are refused by may_close).
        if (success) {
            view_.run_state->setText(QStringLiteral("已停止"));
            append_log_line(view_.log_view, QStringLiteral("\n✅ ") + message);
            const QString result = process_thread ? process_thread->result_file() : QString();
            const QFileInfo saved(result);
            show_stopped_box(view_.window, output_dir,
                             result.isEmpty() ? QString() : saved.fileName(), links_done_,
                             std::max<qint64>(0, links_total_ - links_done_));
        } else {
            view_.run_state->setText(QStringLiteral("处理失败"));
            append_log_line(view_.log_view, QStringLiteral("\n❌ 处理失败: ") + message);
            show_failure_box(view_.window, message);
        }
        close_after_stop_ = false;
        view_.start->setEnabled(true);
        view_.window->close();
        return;
    }
    if (success) {
        view_.run_state->setText(QStringLiteral("处理完成!"));
        append_log_line(view_.log_view, QStringLiteral("\n✅ 处理完成!"));
        const QString failures = failure_note(download_failed_, picture_failed_, other_failed_);
        if (ask_to_open_job_folder(view_.window, failures) && !output_dir.isEmpty() &&
            QFileInfo::exists(output_dir)) {
            open_folder(desktop_, output_dir);
        }
    } else {
        view_.run_state->setText(QStringLiteral("处理失败"));
        append_log_line(view_.log_view, QStringLiteral("\n❌ 处理失败: ") + message);
        show_failure_box(view_.window, message);
    }
    view_.start->setEnabled(true);
}

}  // namespace vantorix::ui
