/*
 * Creates files exclusively under random scratch names and moves them into place with a rename
 * that refuses to replace. A TempFile lists its name, opens the file, and on commit closes,
 * renames and only then unlists it. That order matters because remove_scratch_now() deletes
 * whatever the listed names hold. The list is one process-wide map behind a mutex, and the
 * platform differences sit in the exclusive open and the exclusive rename.
 */
#include "core/new_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include "core/error.h"
#include "core/text.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#elif defined(__APPLE__)
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace vantorix::files {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_rename(const std::string& from, const std::string& to, int err) {
    throw Error("无法重命名文件 " + from + " -> " + to + ": " + std::strerror(err));
}

// Renames without replacing; false (errno EEXIST) when `to` is taken.
bool try_rename_no_replace(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    std::wstring wfrom = fs::u8path(from).wstring(), wto = fs::u8path(to).wstring();
    // With no flags set, MoveFileExW neither replaces an existing file nor copies to another
    // volume.
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), 0)) return true;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
        errno = EEXIST;
        return false;
    }
    throw Error("无法重命名文件 " + from + " -> " + to + " (错误 " + std::to_string(code) + ")");
#elif defined(__APPLE__)
    if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return true;
    if (errno == EEXIST) return false;
    fail_rename(from, to, errno);
#else
    // The kernel checks the target and renames in one step, so no other process can take the name
    // in between.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    if (err == EEXIST) return false;
    // EINVAL (flag not supported by the file system) and ENOSYS (no such system call) go on to the
    // link fallback; other errors are final.
    if (err != EINVAL && err != ENOSYS) fail_rename(from, to, err);
    // The file system cannot rename exclusively: a hard link never replaces.
    if (link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        fail_rename(from, to, errno);
    }
    // Both names now hold the same file. If the old one cannot be removed, the new one is
    // withdrawn, so `from` is left as it was; errno is saved first because the second unlink may
    // change it.
    if (unlink(from.c_str()) != 0) {
        err = errno;
        unlink(to.c_str());
        fail_rename(from, to, err);
    }
    return true;
#endif
}

// The buffer takes 16 hex digits and the terminating zero. Each thread has its own engine, so no
// lock is needed.
std::string random_hex() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(engine()));
    return buf;
}

// The scratch names and whether each is a kept temporary file, which may
// have been removed or renamed by its owner without a word: those are
// looked at once they pile up.
struct ScratchList {
    std::mutex mutex;
    std::map<std::string, bool> names;
    // Number of entries in `names` whose flag is true; it must change together with them.
    std::size_t kept = 0;
    std::size_t look_at = 64;  // kept names at which they are looked at next
};

ScratchList& scratch_list() {
    static ScratchList* list = new ScratchList;  // never destroyed: used up to _exit
    return *list;
}

void keep_scratch(const std::string& path) {
    ScratchList& list = scratch_list();
    std::lock_guard<std::mutex> lock(list.mutex);
    auto found = list.names.find(path);
    // A name that is unlisted or already kept must not be counted, or `kept` would no longer match
    // the flags.
    if (found == list.names.end() || found->second) return;
    found->second = true;
    if (++list.kept < list.look_at) return;
    for (auto it = list.names.begin(); it != list.names.end();) {
        // Only kept names are checked: one that is not kept may be listed just before its file is
        // created and must stay.
        if (it->second && !name_taken(it->first)) {
            it = list.names.erase(it);
            --list.kept;
        } else {
            ++it;
        }
    }
    // If 40 kept names remain, the next look comes at 80; if 10 remain, at 64. Doubling keeps a
    // long list of living files from being scanned on each call.
    list.look_at = std::max<std::size_t>(64, list.kept * 2);
}

}  // namespace

void add_scratch(const std::string& path) {
    ScratchList& list = scratch_list();
    std::lock_guard<std::mutex> lock(list.mutex);
    // A name already listed keeps its entry and its flag.
    list.names.emplace(path, false);
}

void drop_scratch(const std::string& path) {
    ScratchList& list = scratch_list();
    std::lock_guard<std::mutex> lock(list.mutex);
    auto found = list.names.find(path);
    if (found == list.names.end()) return;
    if (found->second) --list.kept;
    list.names.erase(found);
}

void remove_scratch_now() {
    ScratchList& list = scratch_list();
    list.mutex.lock();  // never unlocked: the program ends
    for (const auto& entry : list.names) {
        // Another thread may still be writing inside a folder: try again
        // while something new turns up there.
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::error_code ec;
            // With an error code the call reports file system failures instead of throwing, so one
            // stubborn entry does not stop the others; a missing path is no error.
            fs::remove_all(fs::u8path(entry.first), ec);
            if (!ec && !name_taken(entry.first)) break;
        }
    }
}

bool name_taken(const std::string& path) {
    std::error_code ec;
    // A missing name may be reported through `ec` or only through the type, so both are looked at.
    fs::file_status st = fs::symlink_status(fs::u8path(path), ec);
    // A status that cannot be read (no access) counts as taken too.
    if (ec) return ec != std::errc::no_such_file_or_directory;
    return st.type() != fs::file_type::not_found;
}

namespace {

// Opens a new file for binary writing, or gives nullptr and the reason.
std::FILE* open_new(const std::string& path, int& err) {
#if defined(_WIN32)
    int fd = -1;
    err = _wsopen_s(&fd, fs::u8path(path).c_str(),
                    _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE);
    if (err != 0 || fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) {
        err = errno;
        _close(fd);
    }
#else
    // O_EXCL with O_CREAT fails on any existing name, a symbolic link too.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        err = errno;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    // No stream owns the descriptor yet, so it is closed by hand, after errno has been saved from
    // what close() may do to it.
    if (!file) {
        err = errno;
        ::close(fd);
    }
#endif
    return file;
}

[[noreturn]] void fail_create(const std::string& path, int err) {
    throw Error("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path + "'");
}

}  // namespace

std::FILE* create_new(const std::string& path) {
    int err = 0;
    std::FILE* file = open_new(path, err);
    if (!file) fail_create(path, err);
    return file;
}

TempFile::TempFile(const std::string& folder, const std::string& tag) {
    for (int attempt = 0;; ++attempt) {
        std::string candidate =
            (fs::u8path(folder) / fs::u8path("." + tag + "-" + random_hex() + ".tmp")).u8string();
        int err = 0;
        add_scratch(candidate);
        file_ = open_new(candidate, err);
        if (file_) {
            path_ = candidate;
            return;
        }
        // Must come before the throw below: the destructor does not run for an object whose
        // constructor throws, so the name would stay listed.
        drop_scratch(candidate);
        // Only a name collision is retried, for at most 17 tries (attempts 0 to 16); any other
        // error is reported at once.
        if (err != EEXIST || attempt >= 16) fail_create(candidate, err);
    }
}

// Closes first, since Windows does not delete a file this handle still has open. An empty path_
// means the file was committed or kept, so there is nothing to remove.
TempFile::~TempFile() {
    if (file_) std::fclose(file_);
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove(fs::u8path(path_), ec);
        drop_scratch(path_);
    }
}

// Clearing path_ is what stops the destructor from deleting the file, so the name is marked first.
// An open stream stays open until close() or the destructor.
void TempFile::keep() {
    keep_scratch(path_);
    path_.clear();
}

void TempFile::close() {
    if (!file_) return;
    std::FILE* f = file_;
    // Cleared before fclose(), so that a failed close is not repeated by the destructor; closing a
    // stream twice is undefined.
    file_ = nullptr;
    if (std::fclose(f) != 0) throw Error("写入文件失败 " + path_ + ": " + std::strerror(errno));
}

// Closing first flushes the buffered data before the final name appears. If either step throws,
// path_ is still set and the destructor removes the file.
void TempFile::commit(const std::string& final_path) {
    close();
    rename_no_replace(path_, final_path);
    drop_scratch(path_);
    path_.clear();
}

std::string TempFile::commit_first_free(const std::string& final_path) {
    close();
    std::string taken = rename_first_free(path_, final_path);
    drop_scratch(path_);
    path_.clear();
    return taken;
}

std::string rename_first_free(const std::string& from, const std::string& to) {
    auto [stem, extension] = text::split_extension(fs::u8path(to).filename().u8string());
    const fs::path folder = fs::u8path(to).parent_path();
    std::string candidate = to;
    for (long long n = 2;; ++n) {
        // The rename itself is the test for a free name; checking beforehand would leave a gap for
        // another process to take it.
        if (try_rename_no_replace(from, candidate)) return candidate;
        // `to` is tried at n = 2 and "_2" at n = 3, so the last name tried is "_100000".
        if (n > 100000) fail_rename(from, to, EEXIST);
        candidate = (folder / fs::u8path(stem + "_" + std::to_string(n) + extension)).u8string();
    }
}

void rename_no_replace(const std::string& from, const std::string& to) {
    if (!try_rename_no_replace(from, to)) fail_rename(from, to, EEXIST);
}

}  // namespace vantorix::files
