/*
 * Runs the program from a silenced console to an exit status, with the window itself supplied by a
 * callback. run_application records the run mode, then does everything else inside one try block:
 * it settles the per-user folder first, because the log folder is looked up after it, then hands
 * over to start, which opens the log, creates the application object, builds the window and runs
 * the event loop. An exception that escapes these steps becomes exit status 1 and a written trace.
 */
#include "app/startup.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QStandardPaths>
#include <QTranslator>
#include <QWidget>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/error.h"
#include "core/log.h"
#include "core/settings.h"

namespace vantorix {

void silence_standard_streams(RunMode mode) {
    if (mode != RunMode::Packaged) return;
#ifdef _WIN32
    const char* null_device = "NUL";
#else
    const char* null_device = "/dev/null";
#endif
    // Nothing to do when the null device cannot be had: the streams stay.
    if (!std::freopen(null_device, "w", stdout)) {
    }
    if (!std::freopen(null_device, "w", stderr)) {
    }
}

void set_up_user_state() {
    // Before anything asks the toolkit for a per-user location: with an
    // organisation name the folder would be nested one level deeper.
    QCoreApplication::setApplicationName(QStringLiteral("vantorix"));
    QCoreApplication::setOrganizationName(QString());
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    set_user_data_directory(dir.toStdString());
    reload_built_in_paths();
}

bool install_toolkit_translations() {
    return install_toolkit_translations(QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

bool install_toolkit_translations(const QString& dir) {
    // Owned by the application, so it lives as long as anything it translates.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), dir)) {
        // The application is already its parent and would keep the unused object until exit.
        delete translator;
        log::warning("未找到Qt中文翻译: " + dir.toStdString() + "/qtbase_zh_CN.qm");
        return false;
    }
    // Installing does not transfer ownership; the parent given above is what frees the translator.
    QCoreApplication::installTranslator(translator);
    return true;
}

void make_user_folder_for(const std::string& dir) {
    // An exact string comparison, so another spelling of the same folder, such as one with a
    // trailing slash, counts as different and is not created.
    if (dir.empty() || dir != user_data_directory()) return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::u8path(dir), ec);
}

void write_startup_error(const std::string& dir, std::exception_ptr failure) {
    try {
        std::filesystem::path path = std::filesystem::u8path(dir) / "error.log";
        // Truncation leaves only the latest failure in the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << "程序启动失败: " << describe(failure) << "\n" << trace_of(failure);
    } catch (...) {
        // Nothing can be reported about a failure to report.
    }
}

namespace {

int start(int argc, char** argv, RunMode mode,
          const std::function<std::unique_ptr<QWidget>()>& make_window) {
    // Qt reads both scaling attributes while the application object is constructed, so they have
    // to be set before it.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);

    if (mode == RunMode::Packaged) {
        const std::string dir = log_directory();
        make_user_folder_for(dir);
        std::string log_path = (std::filesystem::u8path(dir) / "app.log").u8string();
        log::configure_file(log_path, log::Level::Error);
    } else {
        log::configure_stderr(log::Level::Info);
    }

    // QApplication keeps a reference to argc, which stays valid here because the parameter
    // outlives it.
    QApplication app(argc, argv);
    QFont font = QApplication::font();
    font.setPointSize(10);
    QApplication::setFont(font);
    // Before any window: the agreement dialog already uses the toolkit's
    // buttons.
    install_toolkit_translations();

    std::unique_ptr<QWidget> window = make_window();
    if (!window) return 0;
    window->show();
    int code = app.exec();
    // Widgets must be destroyed while the application object still exists.
    window.reset();
    return code;
}

}  // namespace

int run_application(int argc, char** argv, RunMode mode,
                    const std::function<std::unique_ptr<QWidget>()>& make_window) {
    set_run_mode(mode);
    try {
        set_up_user_state();
        return start(argc, argv, mode, make_window);
    } catch (...) {
        // By now start has unwound, so its window and application object are gone and the report
        // can only go to a file or standard error.
        std::exception_ptr failure = std::current_exception();
        if (mode == RunMode::Packaged) {
            const std::string dir = log_directory();
            make_user_folder_for(dir);
            write_startup_error(dir, failure);
        } else {
            std::cerr << trace_of(failure) << std::flush;
        }
        return 1;
    }
}

}  // namespace vantorix
