// gate_probe ANSWER
//   Starts the program as its entry does, in a development run, and answers
//   the agreement dialog with ANSWER (accept | decline). Prints "dialog" when
//   the dialog showed and "window shown" when the main window was visible;
//   then closes the window.
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <string>

#include "app/startup.h"
#include "ui/disclaimer_dialog.h"
#include "ui/vantorix_app.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string answer = argv[1];
    return vantorix::run_application(argc, argv, vantorix::RunMode::Development, [&]() {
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
        poll->stop();
        QWidget* w = window.get();
        QTimer::singleShot(0, w, [w]() {
            if (w->isVisible()) std::printf("window shown\n");
            std::fflush(stdout);
            w->close();
        });
        return std::unique_ptr<QWidget>(std::move(window));
    });
}
