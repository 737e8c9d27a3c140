// The program's entry: the start-up steps around the main window.
#include <QCoreApplication>

#include <exception>
#include <memory>

#include "app/startup.h"
#include "imaging/vips_runtime.h"
#include "ui/disclaimer_dialog.h"
#include "ui/vantorix_app.h"

namespace {
#ifdef VANTORIX_PACKAGED_BUILD
constexpr vantorix::RunMode kMode = vantorix::RunMode::Packaged;
#else
constexpr vantorix::RunMode kMode = vantorix::RunMode::Development;
#endif
}  // namespace

int main(int argc, char** argv) {
    vantorix::silence_standard_streams(kMode);
    // The image library changes the environment while it starts, so it
    // starts here, before the toolkit or a job starts any thread. A failure
    // is reported by the start-up guard like any other start-up failure.
    std::exception_ptr image_library_failure;
    try {
        vantorix::imaging::ensure_vips();
    } catch (...) {
        image_library_failure = std::current_exception();
    }
    return vantorix::run_application(argc, argv, kMode, [&]() -> std::unique_ptr<QWidget> {
        if (image_library_failure) std::rethrow_exception(image_library_failure);
        if (!vantorix::ui::pass_agreement_gate()) return nullptr;
        auto window = std::make_unique<vantorix::ui::VantorixApp>();
        // "Open with" names the workbook last; the toolkit has taken its own
        // options out by now.
        window->take_workbook_argument(QCoreApplication::arguments());
        return window;
    });
}
