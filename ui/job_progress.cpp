/*
 * Each message becomes a time-stamped plain-text line of the log; a status record passes straight
 * on to the status panel.
 */
#include <QScrollBar>
#include <QTextEdit>
#include <QTime>

#include "ui/log_view.h"
#include "ui/status_panel.h"
#include "ui/vantorix_app.h"

namespace vantorix::ui {

void VantorixApp::update_progress(const QString& message) {
    const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    append_log_line(result_text, QStringLiteral("[") + stamp + QStringLiteral("] ") + message);
    // append_log_line leaves a scrolled-up view where it is; this jumps to the new line
    // regardless.
    QScrollBar* bar = result_text->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void VantorixApp::update_status_from_signal(const vantorix::job::JobStatus& status) {
    status_panel->show_status(status);
}

}  // namespace vantorix::ui
