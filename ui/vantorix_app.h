// The program's main window: inputs of a job, tutorial, notice, support
// panel, and the widgets in which a running job is followed.
#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

#include "ui/desktop_hooks.h"
#include "ui/job_controller.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTextEdit;

namespace vantorix::ui {

class StatusPanel;
struct WindowTestPeer;

class VantorixApp : public QMainWindow {
    Q_OBJECT
  public:
    // Builds the window (init_ui). The agreement gate (pass_agreement_gate)
    // comes before it.
    explicit VantorixApp(QWidget* parent = nullptr);
    // A running job is waited for (see ~JobController).
    ~VantorixApp() override;

    // File dialogs, browser and file browser; replace to answer them without
    // a desktop.
    DesktopHooks desktop = system_desktop();

    // When set, start_process hands each request that passed every check to
    // this function instead of starting a ProcessThread; Start is disabled
    // either way.
    JobLauncher job_launcher;

    // Takes `path` as the workbook: file_path shows it and output_path is set
    // to its folder, replacing any folder chosen before. Choosing a workbook
    // in its file dialog, naming it on the command line and dropping it on
    // the window all come here.
    void use_workbook(const QString& path);
    // Takes the workbook named on the command line (workbook_argument), if
    // any; `arguments` as QCoreApplication::arguments() gives them.
    void take_workbook_argument(const QStringList& arguments);

  public Q_SLOTS:
    // Keeps the two naming check boxes mutually exclusive; connected to both
    // boxes' stateChanged and tells them apart by sender().
    void on_rename_option_changed(int state);
    // The tutorial box; its "图文教程" opens the tutorial page in the
    // browser and says so in the log view.
    void show_tutorial();
    // The workbook's file dialog; a chosen workbook also sets the output
    // folder to its own folder.
    void select_file();
    // The output folder's dialog.
    void select_output_dir();
    // Start: hands the inputs as they stand to the job controller
    // (JobController::start_process), which checks them and starts the job.
    void start_process();

  protected:
    void closeEvent(QCloseEvent* event) override;
    // A drag that carries one local .xlsx file is accepted, and its drop
    // takes the workbook (use_workbook); any other drag is refused.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    friend struct WindowTestPeer;  // tests/ui/window_peer.h: the parts tests reach

    void init_ui();
    // The groups of the window, each built whole before the window takes it.
    QGroupBox* make_file_group();
    QGroupBox* make_settings_group(int min_height);
    QGroupBox* make_result_group();
    QGroupBox* make_support_group(int text_height, int group_min_height);
    // The initial size and place: the left column whole, the log beside it,
    // within the screen's free area and centred on it. The minimum is the
    // layout's.
    void fit_window_to_layout();

    // Widgets (owned by the window). Their names are the window's own;
    // tests reach them through WindowTestPeer.
    QPushButton* tutorial_btn = nullptr;
    QLineEdit* file_path = nullptr;
    QPushButton* file_btn = nullptr;
    QLineEdit* output_path = nullptr;
    QPushButton* output_btn = nullptr;
    QComboBox* height_combo = nullptr;
    QCheckBox* default_rename_radio = nullptr;
    QCheckBox* custom_rename_radio = nullptr;
    QLineEdit* column_input = nullptr;
    QCheckBox* linked_text_check = nullptr;  // also take cells whose words hide their hyperlink
    StatusPanel* status_panel = nullptr;
    QPushButton* start_btn = nullptr;
    QLabel* status_label = nullptr;
    QTextEdit* result_text = nullptr;
    QGroupBox* settings_group = nullptr;
    QGroupBox* support_group = nullptr;
    QTextEdit* support_text = nullptr;
    QLabel* qr_label = nullptr;
    // The page in the window's scroll area: a splitter between the left
    // column (the widgets above but the log, in a scroll area of its own)
    // and the log view's group.
    QWidget* page = nullptr;
    QWidget* controls = nullptr;
    QScrollArea* controls_scroll = nullptr;
    QSplitter* log_splitter = nullptr;

    // Starts and finishes jobs; made once the widgets it shows them in exist.
    std::unique_ptr<JobController> job_controller;
};

}  // namespace vantorix::ui
