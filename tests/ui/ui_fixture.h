// Helpers for the window tests: a temporary application directory, and a
// watcher that answers the next modal message box.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "core/run_mode.h"
#include "core/settings.h"
#include "tests/support/temp_dir.h"

namespace vantorix::testing {

inline const std::string kAcceptedFile =
    "{\n  \"disclaimer_accepted\": true,\n  \"accept_time\": \"2026-01-01 08:00:00\"\n}";

// Points the application directory at a fresh temporary folder (or at a
// path below it) for the life of the object, and the per-user folder at
// `user_below` inside another (not made: the program makes it).
class AppDir {
  public:
    explicit AppDir(const std::string& below = "", const std::string& user_below = "vantorix") {
        path_ = below.empty() ? dir_.path() : dir_.path() / below;
        user_path_ = user_dir_.path() / user_below;
        setenv("VANTORIX_APP_DIR", path_.string().c_str(), 1);
        set_user_data_directory(user_path_.string());
        reload_built_in_paths();
    }
    ~AppDir() {
        unsetenv("VANTORIX_APP_DIR");
        set_user_data_directory("");
        reload_built_in_paths();
    }
    AppDir(const AppDir&) = delete;
    AppDir& operator=(const AppDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const TempDir& temp() const { return dir_; }
    std::filesystem::path agreement_file() const { return path_ / "disclaimer_config.json"; }
    // Where the agreement goes when the application directory cannot be
    // written.
    const TempDir& user_temp() const { return user_dir_; }
    std::filesystem::path user_agreement_file() const {
        return user_path_ / "disclaimer_config.json";
    }

    void accept_agreement() const { write_file(agreement_file(), kAcceptedFile); }

    // Copies the program's own icons in; `except` is left out.
    void copy_icons(const std::string& except = "") const {
        std::filesystem::create_directories(path_ / "icons");
        for (const auto& entry : std::filesystem::directory_iterator(VANTORIX_ICONS_DIR)) {
            if (entry.path().filename() == except) continue;
            std::filesystem::copy_file(entry.path(), path_ / "icons" / entry.path().filename());
        }
    }

  private:
    TempDir dir_;
    TempDir user_dir_;
    std::filesystem::path path_;
    std::filesystem::path user_path_;
};

// Polls for a visible modal QMessageBox and hands it to `act` once. Stops
// polling when destroyed, so a box that never came cannot be answered by a
// later test.
class BoxWatcher {
  public:
    explicit BoxWatcher(std::function<void(QMessageBox*)> act) : timer_(new QTimer) {
        timer_->setInterval(5);
        QObject::connect(timer_, &QTimer::timeout, [this, act = std::move(act)]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            timer_->stop();
            seen_ = true;
            act(box);
        });
        timer_->start();
    }
    ~BoxWatcher() { delete timer_; }
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;

    bool seen() const { return seen_; }

  private:
    QTimer* timer_;
    bool seen_ = false;
};

// The button of `box` whose text is `text`, or nullptr.
inline QAbstractButton* button_with_text(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return b;
    return nullptr;
}

}  // namespace vantorix::testing
