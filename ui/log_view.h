// Lines of the log view.
#pragma once

class QString;
class QTextEdit;

namespace vantorix::ui {

// Appends `line` to `view` as a new paragraph of plain text: tags and
// entities in it are shown as typed, runs of spaces are kept, each line
// break starts a new line, and a view scrolled to its end stays there.
void append_log_line(QTextEdit* view, const QString& line);

}  // namespace vantorix::ui
