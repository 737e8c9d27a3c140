// What the main window does when the user acts on it: the file dialogs, the
// naming options, the tutorial and Start.
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QTextEdit>

#include "core/error.h"
#include "core/log.h"
#include "ui/log_view.h"
#include "ui/tutorial.h"
#include "ui/vantorix_app.h"
#include "ui/workbook_source.h"

namespace vantorix::ui {

void VantorixApp::select_file() {
    const QString chosen = desktop.open_file_name(this, QStringLiteral("选择Excel文件"),
                                                  QStringLiteral("Excel文件 (*.xlsx)"));
    if (!chosen.isEmpty()) use_workbook(chosen);
}

void VantorixApp::use_workbook(const QString& path) {
    file_path->setText(path);
    // The workbook's own folder, replacing any folder chosen before.
    output_path->setText(QFileInfo(path).path());
}

void VantorixApp::take_workbook_argument(const QStringList& arguments) {
    const QString given = workbook_argument(arguments);
    if (!given.isEmpty()) use_workbook(given);
}

namespace {

// Entering and moving over the window: only a workbook may be dropped.
void answer_drag(QDragMoveEvent* event) {
    if (dropped_workbook(event->mimeData()).isEmpty()) {
        event->ignore();
    } else {
        event->acceptProposedAction();
    }
}

}  // namespace

void VantorixApp::dragEnterEvent(QDragEnterEvent* event) {
    answer_drag(event);
}

void VantorixApp::dragMoveEvent(QDragMoveEvent* event) {
    answer_drag(event);
}

void VantorixApp::dropEvent(QDropEvent* event) {
    const QString dropped = dropped_workbook(event->mimeData());
    if (dropped.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    use_workbook(dropped);
}

void VantorixApp::select_output_dir() {
    const QString chosen = desktop.existing_directory(this, QStringLiteral("选择输出目录"));
    if (!chosen.isEmpty()) output_path->setText(chosen);
}

// Checking or unchecking a box in here emits its stateChanged at once, so
// this handler re-enters with that box as the sender before going on.
void VantorixApp::on_rename_option_changed(int state) {
    QObject* from = sender();
    const bool checked = state == Qt::Checked;
    if (from == default_rename_radio) {
        if (checked) {
            custom_rename_radio->setChecked(false);
            column_input->setEnabled(false);
        }
    } else if (from == custom_rename_radio) {
        if (checked) {
            default_rename_radio->setChecked(false);
            column_input->setEnabled(true);
        } else {
            column_input->setEnabled(false);
        }
    }
    if (!default_rename_radio->isChecked() && !custom_rename_radio->isChecked()) {
        default_rename_radio->setChecked(true);
        column_input->setEnabled(false);
    }
}

void VantorixApp::show_tutorial() {
    try {
        if (ask_to_open_tutorial(this)) {
            const QUrl address = tutorial_address();
            if (desktop.open_url(address)) {
                append_log_line(result_text, QStringLiteral("已打开教程页面"));
            } else {
                show_tutorial_failure(this, address);
            }
        }
    } catch (...) {
        const std::string reason = describe(std::current_exception());
        append_log_line(result_text,
                        QStringLiteral("打开教程出错: ") + QString::fromStdString(reason));
        log::error("显示教程时出错: " + reason);
    }
}

void VantorixApp::start_process() {
    JobInputs inputs;
    inputs.workbook = file_path->text();
    inputs.output_dir = output_path->text();
    inputs.img_height = height_combo->currentText();
    inputs.use_custom_rename = custom_rename_radio->isChecked();
    inputs.rename_column = column_input->text();
    inputs.follow_linked_text = linked_text_check->isChecked();
    job_controller->start_process(inputs);
}

}  // namespace vantorix::ui
