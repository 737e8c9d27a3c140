#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include "ui/log_view.h"
#include "ui/status_panel.h"
#include "ui/vantorix_app.h"

namespace vantorix::ui {

namespace {

bool is_column_letters(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < QLatin1Char('A') || c > QLatin1Char('Z')) return false;
    return true;
}

}  // namespace

void VantorixApp::start_process() {
    const QString workbook = file_path->text();
    const QString output_dir = output_path->text();
    if (workbook.isEmpty()) {
        append_log_line(result_text, QStringLiteral("错误: 请选择Excel文件"));
        return;
    }
    if (output_dir.isEmpty()) {
        append_log_line(result_text, QStringLiteral("错误: 请选择输出位置"));
        return;
    }

    result_text->clear();
    status_label->setText(QStringLiteral("处理中..."));
    // A new job starts from the first texts rather than showing the
    // previous job's figures until its first record.
    status_panel->reset();

    QString column;
    const bool custom = custom_rename_radio->isChecked();
    if (custom) {
        column = column_input->text().trimmed().toUpper();
        if (column.isEmpty()) {
            append_log_line(result_text, QStringLiteral("错误: 选择了自定义重命名但未指定列号"));
            return;
        }
        if (!is_column_letters(column)) {
            append_log_line(result_text,
                            QStringLiteral("错误: 列号格式不正确，请输入如A、B、C或AA、AB等格式"));
            return;
        }
    }

    JobRequest request;
    request.workbook = workbook;
    request.output_dir = output_dir;
    request.params.img_height = height_combo->currentText().toStdString();
    request.params.use_custom_rename = custom;
    request.params.rename_column = column.toStdString();
    if (job_launcher) {
        job_launcher(request);
    } else {
        start_job(request);
    }
    start_btn->setEnabled(false);
}

void VantorixApp::start_job(const JobRequest& request) {
    // The previous job has sent its finish, but its thread may still be
    // leaving run(): it must end before its object goes.
    if (process_thread) process_thread->wait();
    process_thread =
        std::make_unique<job::ProcessThread>(request.workbook, request.output_dir, request.params);
    job::ProcessThread* thread = process_thread.get();
    connect(thread, &job::ProcessThread::progress_signal, this, &VantorixApp::update_progress,
            Qt::QueuedConnection);
    connect(thread, &job::ProcessThread::finish_signal, this, &VantorixApp::process_finished,
            Qt::QueuedConnection);
    connect(thread, &job::ProcessThread::status_signal, this,
            &VantorixApp::update_status_from_signal, Qt::QueuedConnection);
    thread->start();
}

}  // namespace vantorix::ui
