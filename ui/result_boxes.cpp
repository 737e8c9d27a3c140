/*
 * Builds the modal boxes shown around a job. Each box lives on the stack and runs with exec(), so
 * a call returns only after its box has closed. The two questions keep the pointer addButton
 * returned and compare it with the clicked button to get their bool; the other boxes only inform.
 * Two looks are shared: highlighted_box_style paints one button blue, kErrorBoxStyle treats all
 * buttons alike. failure_note shows nothing itself and only words the counts.
 */
#include "ui/result_boxes.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>

namespace vantorix::ui {

namespace {

// The completion box's look, with `button` as its highlighted button.
QString highlighted_box_style(const char* button) {
    const QString text = QString::fromUtf8(button);
    // The selector finds the button by its text property, so `button` must match the text given to
    // addButton exactly, or no button turns blue. arg() applies to the second literal alone and
    // fills all three %1 in it.
    return QStringLiteral(
               "QMessageBox { min-width: 300px; min-height: 150px; }\n"
               "QMessageBox QLabel { font-size: 14px; padding: 15px; }\n"
               "QMessageBox QPushButton { font-size: 12px; min-width: 80px; min-height: 30px; "
               "margin: 8px; padding: 5px 15px; background-color: #f0f0f0; "
               "border: 1px solid #c0c0c0; border-radius: 4px; }\n"
               "QMessageBox QPushButton:hover { background-color: #e0e0e0; }\n"
               "QMessageBox QPushButton:pressed { background-color: #d0d0d0; }\n") +
           QStringLiteral(
               "QMessageBox QPushButton[text=\"%1\"] { background-color: #1890ff; color: white; "
               "border: none; }\n"
               "QMessageBox QPushButton[text=\"%1\"]:hover { background-color: #40a9ff; }\n"
               "QMessageBox QPushButton[text=\"%1\"]:pressed { background-color: #096dd9; }\n")
               .arg(text);
}

// The same box and text sizes as highlighted_box_style, but with no colours, so no button stands
// out.
const char* const kErrorBoxStyle =
    "QMessageBox { min-width: 300px; min-height: 150px; }\n"
    "QMessageBox QLabel { font-size: 14px; padding: 15px; }\n"
    "QMessageBox QPushButton { font-size: 12px; min-width: 80px; min-height: 30px; "
    "margin: 8px; }\n";

}  // namespace

QString failure_note(long long download_failed, long long picture_failed, long long other_failed) {
    QStringList parts;
    if (download_failed > 0)
        parts << QStringLiteral("%1 个链接下载失败").arg(QString::number(download_failed));
    if (picture_failed > 0)
        parts << QStringLiteral("%1 个图片处理失败").arg(QString::number(picture_failed));
    if (other_failed > 0)
        parts << QStringLiteral("%1 个链接处理出错").arg(QString::number(other_failed));
    // Without this return an empty list would still give the brackets and the hint at the log. For
    // (2, 0, 1) the list has two entries and the result is "（2 个链接下载失败，1 个链接处理出错，详见日志）".
    if (parts.isEmpty()) return QString();
    return QStringLiteral("（") + parts.join(QStringLiteral("，")) + QStringLiteral("，详见日志）");
}

bool ask_to_open_job_folder(QWidget* parent, const QString& failures) {
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("处理完成"));
    box.setText(failures.isEmpty() ? QStringLiteral("文件处理已完成！")
                                   : QStringLiteral("文件处理已完成！\n") + failures);
    box.setInformativeText(QStringLiteral("是否打开输出文件夹？"));
    box.setIcon(QMessageBox::Information);
    box.addButton(QStringLiteral("取消"), QMessageBox::NoRole);
    QPushButton* open = box.addButton(QStringLiteral("打开"), QMessageBox::YesRole);
    box.setDefaultButton(open);
    box.setStyleSheet(highlighted_box_style("打开"));
    box.exec();
    // No escape button is set, so Qt takes the only NoRole button, "取消", for Escape and for
    // closing the box; both therefore give false.
    return box.clickedButton() == open;
}

void show_failure_box(QWidget* parent, const QString& message) {
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("处理失败"));
    box.setText(QStringLiteral("处理过程中出现错误：\n") + message);
    box.setIcon(QMessageBox::Critical);
    box.setStyleSheet(QString::fromUtf8(kErrorBoxStyle));
    // No button was added, so QMessageBox supplies its own OK; show_warning_box relies on the
    // same.
    box.exec();
}

namespace {

// A warning in the error box's look: `text` as plain text, with one OK
// button.
void show_warning_box(QWidget* parent, const QString& title, const QString& text,
                      Qt::TextInteractionFlags interaction = Qt::NoTextInteraction) {
    QMessageBox box(parent);
    box.setWindowTitle(title);
    // With the default format Qt guesses whether a text is HTML, and a path or reason containing
    // tags would not appear as written.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    // NoTextInteraction stands for "not asked for": the box then keeps its default flags rather
    // than having interaction switched off.
    if (interaction != Qt::NoTextInteraction) box.setTextInteractionFlags(interaction);
    box.setIcon(QMessageBox::Warning);
    box.setStyleSheet(QString::fromUtf8(kErrorBoxStyle));
    box.exec();
}

}  // namespace

void show_input_error_box(QWidget* parent, const QString& reason) {
    show_warning_box(parent, QStringLiteral("无法开始"), reason);
}

void show_open_failure_box(QWidget* parent, const QString& text) {
    show_warning_box(parent, QStringLiteral("无法打开"), text, Qt::TextSelectableByMouse);
}

void show_stopped_box(QWidget* parent, const QString& job_folder, const QString& result_name,
                      long long links_done, long long links_not_done) {
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("任务已停止"));
    box.setTextFormat(Qt::PlainText);
    // The four-argument arg() replaces all places in one pass, so a "%3" inside a file or folder
    // name stays as it is; chained calls would substitute into it. The file name comes before the
    // folder here, the reverse of the parameters.
    box.setText(QStringLiteral("任务已停止，已保存已处理的部分。\n\n结果文件: %1\n所在文件夹: "
                               "%2\n已处理的链接单元格: %3 个\n未处理的链接单元格: %4 个")
                    .arg(result_name, job_folder, QString::number(links_done),
                         QString::number(links_not_done)));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setIcon(QMessageBox::Information);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setStyleSheet(highlighted_box_style("确定"));
    box.exec();
}

bool ask_to_stop_running_job(QWidget* parent, QPointer<QMessageBox>* shown) {
    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("任务正在进行"));
    box.setText(QStringLiteral("图片仍在处理中，现在关闭窗口会中断任务。"));
    box.setInformativeText(
        QStringLiteral("停止并保存：取消进行中的下载，保存已处理的部分后退出。\n"
                       "继续处理：不关闭窗口，任务继续进行。"));
    box.setIcon(QMessageBox::Warning);
    QPushButton* stop = box.addButton(QStringLiteral("停止并保存"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(QStringLiteral("继续处理"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.setStyleSheet(highlighted_box_style("继续处理"));
    // exec() runs an event loop, so other slots can run while the question is open and reach the
    // box through *shown. It has to be set before that loop starts.
    if (shown) *shown = &box;
    box.exec();
    // A QPointer clears itself only when its object is destroyed, and the box lives until this
    // function returns, so it is cleared by hand once the question is answered.
    if (shown) *shown = nullptr;
    return box.clickedButton() == stop;
}

}  // namespace vantorix::ui
