// The program's main window: inputs of a job, tutorial, notice, support
// panel, and the widgets in which a running job is followed.
#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>

#include "ui/desktop_hooks.h"
#include "ui/job_request.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace vantorix::ui {

class VantorixApp : public QMainWindow {
    Q_OBJECT
  public:
    // Passes the agreement gate first: without a recorded agreement the
    // DisclaimerDialog is run, and declining throws vantorix::AgreementDeclined
    // before any widget is built. Then builds the window (init_ui) and sets
    // the counters to their initial values.
    explicit VantorixApp(QWidget* parent = nullptr);

    // File dialogs and browser; replace to answer them without a desktop.
    DesktopHooks desktop = system_desktop();

    // Called by start_process once the inputs have passed every check, with
    // the settings taken from the controls at that moment. Empty: nothing
    // further happens.
    std::function<void(const JobRequest&)> job_launcher;

    // Widgets (owned by the window).
    QPushButton* tutorial_btn = nullptr;
    QLineEdit* file_path = nullptr;
    QPushButton* file_btn = nullptr;
    QLineEdit* output_path = nullptr;
    QPushButton* output_btn = nullptr;
    QComboBox* height_combo = nullptr;
    QCheckBox* default_rename_radio = nullptr;
    QCheckBox* custom_rename_radio = nullptr;
    QLineEdit* column_input = nullptr;
    QLabel* current_row_label = nullptr;
    QLabel* current_sheet_label = nullptr;
    QLabel* success_count_label = nullptr;
    QLabel* failed_count_label = nullptr;
    QLabel* total_count_label = nullptr;
    QPushButton* start_btn = nullptr;
    QLabel* status_label = nullptr;
    QTextEdit* result_text = nullptr;
    QGroupBox* settings_group = nullptr;
    QGroupBox* support_group = nullptr;
    QTextEdit* support_text = nullptr;
    QLabel* qr_label = nullptr;

    // The last status shown in the status grid.
    QString current_row;
    QString current_sheet;
    int success_count = 0;
    int failed_count = 0;
    int total_count = 0;

  public slots:
    // Keeps the two naming check boxes mutually exclusive; connected to both
    // boxes' stateChanged and tells them apart by sender().
    void on_rename_option_changed(int state);
    void show_tutorial();
    void select_file();
    void select_output_dir();
    // Start: checks the inputs, appending an error line to the log view and
    // stopping at the first that fails; otherwise hands a JobRequest to
    // job_launcher.
    void start_process();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void init_ui();
    void reset_counters();
};

}  // namespace vantorix::ui
