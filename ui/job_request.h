// What Start hands on once the window's inputs have passed their checks.
#pragma once

#include <QString>

#include "job/job_types.h"

namespace vantorix::ui {

struct JobRequest {
    QString workbook;    // file_path as it stands
    QString output_dir;  // output_path as it stands
    // img_height: the current text of height_combo ("100"); use_custom_rename:
    // the custom box's state; rename_column: trimmed, upper-case letters, or
    // empty for the default rule.
    job::JobParams params;
};

}  // namespace vantorix::ui
