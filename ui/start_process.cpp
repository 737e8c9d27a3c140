/*
 * Copies the input widgets' values, unchecked and untrimmed, into one JobInputs and hands it to
 * job_controller, which does the checking.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "ui/vantorix_app.h"

namespace vantorix::ui {

void VantorixApp::start_process() {
    JobInputs inputs;
    inputs.workbook = file_path->text();
    inputs.output_dir = output_path->text();
    inputs.img_height = height_combo->currentText();
    inputs.use_custom_rename = custom_rename_radio->isChecked();
    inputs.rename_column = column_input->text();
    job_controller->start_process(inputs);
}

}  // namespace vantorix::ui
