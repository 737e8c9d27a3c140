// The Windows shell's default action on a folder (built on Windows only).
#include <windows.h>
// shellapi.h builds on the types windows.h declares: it comes after.
#include <shellapi.h>

#include <QDir>
#include <QString>

#include <string>

namespace vantorix::ui {

bool windows_shell_open(const QString& folder) {
    const std::wstring path = QDir::toNativeSeparators(folder).toStdWString();
    // A null verb takes the default action; results above 32 mean success.
    HINSTANCE result =
        ShellExecuteW(nullptr, nullptr, path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace vantorix::ui
