// The boxes that close a job: the completion box and the error box.
#pragma once

class QString;
class QWidget;

namespace vantorix::ui {

// "处理完成": asks whether to open the job folder, with "取消" and the
// default "打开"; true when the box was closed with "打开".
bool ask_to_open_job_folder(QWidget* parent);

// "处理失败": "处理过程中出现错误：" and the message, with one OK button.
void show_failure_box(QWidget* parent, const QString& message);

// "无法打开": a place the desktop would not open, with `text` naming it
// (plain text, selectable with the mouse so it can be copied), one OK
// button and the error box's look.
void show_open_failure_box(QWidget* parent, const QString& text);

}  // namespace vantorix::ui
