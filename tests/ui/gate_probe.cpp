// gate_probe ANSWER [packaged] [ARGUMENTS...]
//   Starts the program as its entry does, in a development run (or a
//   packaged one), and answers the agreement dialog with ANSWER (accept |
//   decline). Prints "dialog" when the dialog showed and "window shown" when
//   the main window was visible, then "workbook: PATH" and "output: PATH"
//   when the window took a workbook from the command line; then closes the
//   window. The other arguments go to the toolkit as the program's do.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "tests/ui/window_peer.h"
#include "ui/disclaimer_dialog.h"
#include "ui/vantorix_app.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string answer = argv[1];
    const bool packaged = argc > 2 && std::strcmp(argv[2], "packaged") == 0;
    const vantorix::RunMode mode =
        packaged ? vantorix::RunMode::Packaged : vantorix::RunMode::Development;
    return vantorix::run_application(argc, argv, mode, [&]() {
        auto* poll = new QTimer(qApp);
        poll->setInterval(5);
        QObject::connect(poll, &QTimer::timeout, [poll, answer]() {
            auto* dialog =
                qobject_cast<vantorix::ui::DisclaimerDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            poll->stop();
            std::printf("dialog\n");
            std::fflush(stdout);
            (answer == "accept" ? dialog->accept_button : dialog->reject_button)->click();
        });
        poll->start();
        if (!vantorix::ui::pass_agreement_gate()) return std::unique_ptr<QWidget>();
        auto window = std::make_unique<vantorix::ui::VantorixApp>();
        window->take_workbook_argument(QCoreApplication::arguments());
        poll->stop();
        vantorix::ui::VantorixApp* w = window.get();
        QTimer::singleShot(0, w, [w]() {
            if (w->isVisible()) std::printf("window shown\n");
            vantorix::ui::WindowTestPeer peer(*w);
            if (!peer.file_path->text().isEmpty())
                std::printf("workbook: %s\noutput: %s\n",
                            peer.file_path->text().toUtf8().constData(),
                            peer.output_path->text().toUtf8().constData());
            std::fflush(stdout);
            w->close();
        });
        return std::unique_ptr<QWidget>(std::move(window));
    });
}
