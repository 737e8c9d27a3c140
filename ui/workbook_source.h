// Where a workbook can come from besides the workbook's file dialog: the
// command line (the desktop's "Open with") and a file dropped on the window.
#pragma once

#include <QString>
#include <QStringList>

class QMimeData;

namespace vantorix::ui {

// Whether `path` names a workbook the window takes: an existing file (not a
// folder) whose name ends in ".xlsx", in any case.
bool is_workbook_file(const QString& path);

// The workbook named on the command line: `arguments` as the toolkit keeps
// them (the program first, the toolkit's own options already taken out);
// the last one, when it is not an option (no leading "-") and names a
// workbook, made absolute. Empty otherwise; every other argument is left to
// the toolkit.
QString workbook_argument(const QStringList& arguments);

// The workbook a drag carries: exactly one address, a local file, and a
// workbook by is_workbook_file. Empty otherwise.
QString dropped_workbook(const QMimeData* mime);

}  // namespace vantorix::ui
