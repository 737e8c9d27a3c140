// What Start hands on once the window's inputs have passed their checks.
#pragma once

#include <QString>

namespace vantorix::ui {

struct JobRequest {
    QString workbook;    // file_path as it stands
    QString output_dir;  // output_path as it stands
    QString img_height;  // current text of height_combo, e.g. "100"
    bool use_custom_rename = false;
    QString rename_column;  // trimmed, upper-case letters; empty for the default rule
};

}  // namespace vantorix::ui
