/*
 * Moves a file with the platform's exclusive rename, where the test for an existing target and the
 * move are one step, leaving no gap for another process to create the target. Other systems fall
 * back to a hard link followed by removing the old name.
 */
#include "imaging/rename_no_replace.h"

#include <cerrno>
#include <cstring>

#include "app/error.h"

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#elif defined(__APPLE__)
#include <stdio.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace vantorix::imaging {

namespace {

[[noreturn]] void fail(const std::string& from, const std::string& to, int err) {
    throw Error("无法重命名文件 " + from + " -> " + to + ": " + std::strerror(err));
}

}  // namespace

void rename_no_replace(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    namespace fs = std::filesystem;
    std::wstring wfrom = fs::u8path(from).wstring(), wto = fs::u8path(to).wstring();
    // Flags of 0 leave out replacing, and also copying, so a move to another volume fails.
    if (!MoveFileExW(wfrom.c_str(), wto.c_str(), 0))
        throw Error("无法重命名文件 " + from + " -> " + to);
#elif defined(__APPLE__)
    if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) != 0) fail(from, to, errno);
#else
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    int err = errno;
    if (err != EINVAL && err != ENOSYS) fail(from, to, err);
    // The file system cannot rename exclusively: a hard link can never replace.
    if (link(from.c_str(), to.c_str()) != 0) fail(from, to, errno);
    if (unlink(from.c_str()) != 0) {
        // Saved first, because the unlink that takes back the new name may overwrite errno.
        err = errno;
        unlink(to.c_str());
        fail(from, to, err);
    }
#endif
}

}  // namespace vantorix::imaging
