// The boxes that close a job: the completion box and the error box; and
// the box that asks what becomes of a running job when the window closes.
#pragma once

#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

namespace vantorix::ui {

// "处理完成": asks whether to open the job folder, with "取消" and the
// default "打开"; true when the box was closed with "打开". `failures`, when
// not empty, stands under "文件处理已完成！" (see failure_note).
bool ask_to_open_job_folder(QWidget* parent, const QString& failures = QString());

// What failed in a finished job, for the completion box and the log view:
// "（3 个链接下载失败，1 个图片处理失败，详见日志）", each count only when above
// 0 (`other_failed`: "{n} 个链接处理出错"); empty when nothing failed.
QString failure_note(long long download_failed, long long picture_failed, long long other_failed);

// "处理失败": "处理过程中出现错误：" and the message, with one OK button.
void show_failure_box(QWidget* parent, const QString& message);

// "无法开始": Start stopped at a check of its inputs; `reason` says which
// (plain text), with one OK button and the error box's look.
void show_input_error_box(QWidget* parent, const QString& reason);

// "无法打开": a place the desktop would not open, with `text` naming it
// (plain text, selectable with the mouse so it can be copied), one OK
// button and the error box's look.
void show_open_failure_box(QWidget* parent, const QString& text);

// "任务已停止": the job stopped by "停止并保存" has saved what it did.
// Names the job folder and the result's file name (plain text, selectable),
// and how many link cells were done and how many were not; one OK button
// "确定" and the completion box's look.
void show_stopped_box(QWidget* parent, const QString& job_folder, const QString& result_name,
                      long long links_done, long long links_not_done);

// "任务正在进行": the window is being closed while a job runs. "停止并保存"
// (call off the downloads under way, stop and save what is done) or the default
// "继续处理" (keep working, the window stays), which Escape and closing the
// box also mean; true when the box was closed with "停止并保存". `shown`,
// when given, points to the box while it is open, so that the caller can
// close it (as "继续处理") when the question no longer stands.
bool ask_to_stop_running_job(QWidget* parent, QPointer<QMessageBox>* shown = nullptr);

}  // namespace vantorix::ui
