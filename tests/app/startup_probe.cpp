// startup_probe MODE BEHAVIOUR
//   MODE: dev | packaged
//   BEHAVIOUR: close   - show a window, write one record per level, close it
//              decline - the agreement is declined: no window
//              fail    - the window's constructor fails with a nested cause
//              buttons - print the text of a message box's standard OK button
//                        as the window is made, then close it
#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <stdexcept>
#include <string>

#include "app/startup.h"
#include "core/error.h"
#include "core/log.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string mode_arg = argv[1], behaviour = argv[2];
    vantorix::RunMode mode =
        mode_arg == "packaged" ? vantorix::RunMode::Packaged : vantorix::RunMode::Development;
    vantorix::silence_standard_streams(mode);
    std::printf("stdout line\n");
    std::fflush(stdout);
    return vantorix::run_application(argc, argv, mode, [&]() -> std::unique_ptr<QWidget> {
        if (behaviour == "decline") return nullptr;
        if (behaviour == "fail") {
            try {
                throw std::runtime_error("icons folder unreadable");
            } catch (...) {
                std::throw_with_nested(vantorix::Error("window construction failed"));
            }
        }
        if (behaviour == "buttons") {
            QMessageBox box;
            box.setStandardButtons(QMessageBox::Ok);
            std::printf("%s\n", box.button(QMessageBox::Ok)->text().toUtf8().constData());
            std::fflush(stdout);
        }
        vantorix::log::debug("debug record");
        vantorix::log::info("info record");
        vantorix::log::warning("warning record");
        vantorix::log::error("error record");
        auto w = std::make_unique<QWidget>();
        QTimer::singleShot(0, w.get(), &QWidget::close);
        return w;
    });
}
