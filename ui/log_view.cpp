#include "ui/log_view.h"

#include <QScrollBar>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace vantorix::ui {

void append_log_line(QTextEdit* view, const QString& line) {
    QScrollBar* bar = view->verticalScrollBar();
    const bool at_end = bar->value() >= bar->maximum();

    // QTextEdit::append would guess from the text whether it is HTML; the
    // log shows addresses and sheet titles from the workbook, so the text
    // goes in as it is, in the default format.
    QTextCursor cursor(view->document());
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    if (!view->document()->isEmpty()) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(line, QTextCharFormat());
    cursor.endEditBlock();

    if (at_end) bar->setValue(bar->maximum());
}

}  // namespace vantorix::ui
