#include <QCheckBox>
#include <QLineEdit>

#include "ui/vantorix_app.h"

namespace vantorix::ui {

// Checking or unchecking a box in here emits its stateChanged at once, so
// this handler re-enters with that box as the sender before going on.
void VantorixApp::on_rename_option_changed(int state) {
    QObject* from = sender();
    const bool checked = state == Qt::Checked;
    if (from == default_rename_radio) {
        if (checked) {
            custom_rename_radio->setChecked(false);
            column_input->setEnabled(false);
        }
    } else if (from == custom_rename_radio) {
        if (checked) {
            default_rename_radio->setChecked(false);
            column_input->setEnabled(true);
        } else {
            column_input->setEnabled(false);
        }
    }
    if (!default_rename_radio->isChecked() && !custom_rename_radio->isChecked()) {
        default_rename_radio->setChecked(true);
        column_input->setEnabled(false);
    }
}

}  // namespace vantorix::ui
