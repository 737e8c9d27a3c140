// The program's entry: the start-up steps around the main window.
#include <memory>

#include "app/startup.h"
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
    return vantorix::run_application(argc, argv, kMode, []() -> std::unique_ptr<QWidget> {
        return std::make_unique<vantorix::ui::VantorixApp>();
    });
}
