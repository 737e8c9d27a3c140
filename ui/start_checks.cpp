/*
 * Checks the window's inputs and gathers them into a JobRequest for job_launcher, ending at the
 * first failure. Missing paths are refused before anything changes, so the old log stays. The
 * column is checked after the log has been cleared, so its error line stands alone there.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>

#include "ui/vantorix_app.h"

namespace vantorix::ui {

namespace {

// Accepts upper case A to Z only: "AB" passes, while "ab", "A1" and an empty text fail. The caller
// trims and upper-cases first, so a typed " ab " arrives as "AB".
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
        result_text->append(QStringLiteral("错误: 请选择Excel文件"));
        return;
    }
    if (output_dir.isEmpty()) {
        result_text->append(QStringLiteral("错误: 请选择输出位置"));
        return;
    }

    result_text->clear();
    status_label->setText(QStringLiteral("处理中..."));
    reset_counters();

    JobRequest request;
    request.workbook = workbook;
    request.output_dir = output_dir;
    request.img_height = height_combo->currentText();
    request.use_custom_rename = custom_rename_radio->isChecked();
    if (request.use_custom_rename) {
        const QString column = column_input->text().trimmed().toUpper();
        if (column.isEmpty()) {
            result_text->append(QStringLiteral("错误: 选择了自定义重命名但未指定列号"));
            return;
        }
        if (!is_column_letters(column)) {
            result_text->append(
                QStringLiteral("错误: 列号格式不正确，请输入如A、B、C或AA、AB等格式"));
            return;
        }
        request.rename_column = column;
    }
    if (job_launcher) job_launcher(request);
}

}  // namespace vantorix::ui
