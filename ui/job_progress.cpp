#include <QLabel>
#include <QScrollBar>
#include <QTextEdit>
#include <QTime>

#include "ui/log_view.h"
#include "ui/vantorix_app.h"

namespace vantorix::ui {

void VantorixApp::update_progress(const QString& message) {
    const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    append_log_line(result_text, QStringLiteral("[") + stamp + QStringLiteral("] ") + message);
    QScrollBar* bar = result_text->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void VantorixApp::update_status(std::optional<QString> row, std::optional<QString> sheet,
                                std::optional<long long> success, std::optional<long long> failed,
                                std::optional<long long> total) {
    if (row) {
        current_row = *row;
        current_row_label->setText(QStringLiteral("当前处理行数: ") + current_row);
    }
    if (sheet) {
        current_sheet = *sheet;
        current_sheet_label->setText(QStringLiteral("当前Sheet名称: ") + current_sheet);
    }
    if (success) {
        success_count = *success;
        success_count_label->setText(QStringLiteral("成功数量: ") + QString::number(success_count));
    }
    if (failed) {
        failed_count = *failed;
        failed_count_label->setText(QStringLiteral("失败数量: ") + QString::number(failed_count));
    }
    if (total) {
        total_count = *total;
        total_count_label->setText(QStringLiteral("共计: ") + QString::number(total_count));
    }
}

void VantorixApp::update_status_from_signal(const vantorix::job::JobStatus& status) {
    update_status(QString::fromStdString(status.row));
    update_status(std::nullopt, QString::fromStdString(status.sheet));
    update_status(std::nullopt, std::nullopt, status.success);
    update_status(std::nullopt, std::nullopt, std::nullopt, status.failed);
    update_status(std::nullopt, std::nullopt, std::nullopt, std::nullopt, status.total);
}

}  // namespace vantorix::ui
