// Widget tests need one QApplication for the whole run; offscreen unless
// the caller chose a platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <cstdlib>

#include "imaging/vips_runtime.h"

namespace {

// A modal dialog that no test answers would block the run for good: after
// a few seconds it is failed and closed.
void watch_for_forgotten_dialogs() {
    auto* timer = new QTimer(qApp);
    timer->setInterval(250);
    QObject::connect(timer, &QTimer::timeout, [] {
        static QPointer<QWidget> last;
        static int ticks = 0;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != last) {
            last = modal;
            ticks = 0;
            return;
        }
        if (!modal || ++ticks < 20) return;
        ADD_FAILURE() << "a modal dialog was left open: " << modal->windowTitle().toStdString();
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Rejected);
        ticks = 0;
    });
    timer->start();
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The jobs these tests run need the image library, which changes the
    // environment while it starts: start it before any thread exists.
    vantorix::imaging::ensure_vips();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    watch_for_forgotten_dialogs();
    return RUN_ALL_TESTS();
}
