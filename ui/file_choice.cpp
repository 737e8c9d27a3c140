/*
 * Fills the window's path fields from the desktop dialogs; a cancelled dialog returns an empty
 * string and changes nothing. Choosing D:/a/b.xlsx also sets the output to D:/a, so a different
 * output folder must be picked afterwards.
 */
#include <QFileInfo>
#include <QLineEdit>

#include "ui/vantorix_app.h"

namespace vantorix::ui {

void VantorixApp::select_file() {
    const QString chosen = desktop.open_file_name(this, QStringLiteral("选择Excel文件"),
                                                  QStringLiteral("Excel文件 (*.xlsx)"));
    if (chosen.isEmpty()) return;
    file_path->setText(chosen);
    // The workbook's own folder, replacing any folder chosen before.
    output_path->setText(QFileInfo(chosen).path());
}

void VantorixApp::select_output_dir() {
    const QString chosen = desktop.existing_directory(this, QStringLiteral("选择输出目录"));
    if (!chosen.isEmpty()) output_path->setText(chosen);
}

}  // namespace vantorix::ui
