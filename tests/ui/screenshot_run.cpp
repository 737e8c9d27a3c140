// Runs the real program's window through one whole job, as a user would,
// and captures what the screen shows: the completion box, then the window
// with the finished run once the box is closed with "取消".
// Usage: screenshot_run WORKBOOK BOX_PNG WINDOW_PNG
// Meant for a virtual X display (scripts/screenshot.sh); the application
// directory comes from VANTORIX_APP_DIR.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>

#include "app/startup.h"
#include "imaging/vips_runtime.h"
#include "tests/ui/window_peer.h"
#include "ui/vantorix_app.h"

namespace {

bool capture(QWidget* widget, const QString& path) {
    QPixmap shot = widget->screen()->grabWindow(widget->winId());
    if (shot.isNull() || !shot.save(path, "PNG")) {
        std::fprintf(stderr, "could not capture %s\n", path.toLocal8Bit().constData());
        return false;
    }
    std::fprintf(stderr, "wrote %s\n", path.toLocal8Bit().constData());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: screenshot_run WORKBOOK BOX_PNG WINDOW_PNG\n");
        return 2;
    }
    const QString workbook = QString::fromLocal8Bit(argv[1]);
    const QString box_png = QString::fromLocal8Bit(argv[2]);
    const QString window_png = QString::fromLocal8Bit(argv[3]);
    vantorix::imaging::ensure_vips();
    int failures = 0;

    int code = vantorix::run_application(
        1, argv, vantorix::RunMode::Development, [&]() -> std::unique_ptr<QWidget> {
            auto window = std::make_unique<vantorix::ui::VantorixApp>();
            auto* w = window.get();
            QPushButton* file_btn = vantorix::ui::WindowTestPeer(*w).file_btn;
            QPushButton* start_btn = vantorix::ui::WindowTestPeer(*w).start_btn;
            w->desktop.open_file_name = [workbook](QWidget*, const QString&, const QString&) {
                return workbook;
            };
            // Choose the workbook, then press Start.
            QTimer::singleShot(1000, w, [w, file_btn, start_btn] {
                file_btn->click();
                QTimer::singleShot(500, w, [start_btn] { start_btn->click(); });
            });
            // Wait for the completion box; let it paint, capture it, close it
            // with "取消", then capture the window.
            auto* poll = new QTimer(w);
            poll->setInterval(50);
            QObject::connect(poll, &QTimer::timeout, w, [=, &failures] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible()) return;
                poll->stop();
                QTimer::singleShot(1000, box, [=, &failures] {
                    if (box->windowTitle() != QStringLiteral("处理完成")) {
                        std::fprintf(stderr, "the job failed: %s\n",
                                     box->text().toLocal8Bit().constData());
                        ++failures;
                    }
                    if (!capture(box, box_png)) ++failures;
                    QAbstractButton* cancel = nullptr;
                    for (QAbstractButton* b : box->buttons())
                        if (b->text() == QStringLiteral("取消")) cancel = b;
                    if (cancel) {
                        cancel->click();
                    } else {
                        box->done(0);
                    }
                    QTimer::singleShot(1000, w, [=, &failures] {
                        if (!capture(w, window_png)) ++failures;
                        w->close();
                    });
                });
            });
            poll->start();
            // A run that never finishes must not hang the script.
            QTimer::singleShot(120000, w, [w, &failures] {
                std::fprintf(stderr, "the job did not finish in time\n");
                ++failures;
                w->close();
            });
            return window;
        });
    return code != 0 ? code : (failures ? 1 : 0);
}
