/*
 * Opens a workbook file and serves its parts as byte streams through libzip. The constructor
 * checks the first bytes, then hands libzip a duplicate of the descriptor and keeps its own for
 * copying the raw file. Part names are indexed both as written and in lower case, and find(),
 * open() and read() look them up through index_of(). Each opened part counts the bytes it gives
 * out and throws when they pass its limits. Part streams read through the archive's zip handle, so
 * they are of use only while the archive exists.
 */
#include "xlsx/detail/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/error.h"
#include "core/text.h"
#include "xlsx/detail/limits.h"

namespace vantorix::xlsx::detail {

namespace {

const unsigned char OLE_SIGNATURE[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Opens the workbook for reading. On Windows other programs may still
// read, write, rename and delete it meanwhile, as on other systems: an
// editor that saves by renaming a new file over it must not be refused
// while a job runs. The job keeps the bytes it opened either way.
int open_read_only(const std::string& path) {
#if defined(_WIN32)
    HANDLE handle = CreateFileW(std::filesystem::u8path(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // The constructor builds its message from errno on every system, so the Windows code is
        // translated into the nearest errno value.
        errno = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND     ? ENOENT
                : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? EACCES
                                                                                 : EIO;
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    // On success the descriptor owns the handle and closing it closes both; on failure the handle
    // is still ours to close.
    if (fd < 0) CloseHandle(handle);
    return fd;
#else
    // The close-on-exec flag keeps the workbook from staying open in child processes.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
}

// Reads up to `n` bytes at `offset` of `fd` without moving its position
// (libzip reads through a duplicate of the same descriptor).
std::size_t read_at(int fd, char* buffer, std::size_t n, std::uint64_t offset) {
    std::size_t got = 0;
    // One read may return less than asked for, so this goes on until `n` bytes are there or the
    // file ends: 8 bytes asked of a 5-byte file give 5.
    while (got < n) {
#if defined(_WIN32)
        if (_lseeki64(fd, static_cast<__int64>(offset + got), SEEK_SET) < 0) return got;
        // _read takes an unsigned count and returns an int, so a single call is held to 1 GiB.
        int r =
            _read(fd, buffer + got, static_cast<unsigned>(std::min<std::size_t>(n - got, 1 << 30)));
#else
        ssize_t r = ::pread(fd, buffer + got, n - got, static_cast<off_t>(offset + got));
#endif
        if (r < 0) {
            // A signal interrupted the call before it read anything; `got` is unchanged, so the
            // same range is tried again.
            if (errno == EINTR) continue;
            throw Error(std::string("读取工作簿失败: ") + std::strerror(errno));
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// Tells an encrypted workbook from an old binary workbook: both are OLE
// compound files, and only the encrypted one holds an "EncryptionInfo" stream.
[[noreturn]] void reject_ole(int fd, const std::string& path) {
    // Only the first 1 MiB is searched for the stream name, and the string is cut to what the file
    // really holds.
    std::string head(1 << 20, '\0');
    head.resize(read_at(fd, &head[0], head.size(), 0));
    const char name[] = "EncryptionInfo";
    std::string utf16;
    // Compound files store names in UTF-16 with the low byte first, so each ASCII letter is
    // followed by a zero byte: the 14 letters become a pattern of 28 bytes.
    for (const char* p = name; *p; ++p) {
        utf16 += *p;
        utf16 += '\0';
    }
    if (head.find(utf16) != std::string::npos)
        throw Error("工作簿已加密（设有打开密码），无法读取，请先取消密码后重试: " + path);
    throw Error("这是旧版 Excel 97-2003 (.xls) 文件，不是 .xlsx 工作簿，请先另存为 .xlsx 后重试: " +
                path);
}

class EntrySource : public ByteSource {
  public:
    // Takes ownership of `file` and closes it in the destructor. `compressed` is the part's packed
    // size, used only for the ratio check.
    EntrySource(zip_file_t* file, std::string part, std::uint64_t limit, std::uint64_t compressed)
        : file_(file), part_(std::move(part)), limit_(limit), compressed_(compressed) {}
    ~EntrySource() override { zip_fclose(file_); }
    std::size_t read(char* buffer, std::size_t n) override {
        zip_int64_t got = zip_fread(file_, buffer, n);
        if (got < 0) throw Error("读取工作簿部件失败 (" + part_ + "): " + zip_file_strerror(file_));
        // Counted over all calls, so the limit holds for the part as a whole, and checked before
        // the caller is told of the new bytes. Dividing the total avoids a product that could
        // overflow: were the ratio 100, a part of 1000 packed bytes would be refused from 100100
        // bytes on, once past BOMB_CHECK_BYTES.
        total_ += static_cast<std::uint64_t>(got);
        // Beyond the size limit, or a ratio no real part reaches (a zip bomb).
        if (total_ > limit_ ||
            (total_ > BOMB_CHECK_BYTES && total_ / MAX_INFLATE_RATIO > compressed_))
            throw Error("工作簿部件解压后过大 (" + part_ + ")，文件可能已损坏");
        return static_cast<std::size_t>(got);
    }

  private:
    zip_file_t* file_;
    std::string part_;
    std::uint64_t limit_;
    std::uint64_t compressed_;
    std::uint64_t total_ = 0;
};

}  // namespace

ZipArchive::ZipArchive(const std::string& path) : path_(path) {
    fd_ = open_read_only(path);
    if (fd_ < 0) throw Error("无法打开文件: " + path + ": " + std::strerror(errno));
    // A destructor does not run for an object whose constructor throws, so this guard closes fd_
    // on the error paths below until it is disarmed.
    struct Closer {
        ZipArchive* self;
        bool armed = true;
        ~Closer() {
            if (armed) self->close_fd();
        }
    } closer{this};
    {
        char head[8] = {};
        std::size_t got = read_at(fd_, head, 8, 0);
        // Comes before the zip test so that an encrypted or old binary workbook gets its own
        // message instead of the general one.
        if (got == 8 && std::memcmp(head, OLE_SIGNATURE, 8) == 0) reject_ole(fd_, path);
        // Only the first two letters are compared; damage further on is left for libzip to report.
        if (got < 4 || head[0] != 'P' || head[1] != 'K')
            throw Error("不是有效的 .xlsx 工作簿（文件不是 zip 压缩包）: " + path);
    }
    // The descriptor's position is left at the start, where libzip expects
    // the duplicate's to be.
#if defined(_WIN32)
    const __int64 size = _lseeki64(fd_, 0, SEEK_END);
    const bool rewound = _lseeki64(fd_, 0, SEEK_SET) == 0;
#else
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    const bool rewound = ::lseek(fd_, 0, SEEK_SET) == 0;
#endif
    if (size < 0 || !rewound) throw Error("无法读取文件: " + path + ": " + std::strerror(errno));
    file_size_ = static_cast<std::uint64_t>(size);
    int err = 0;
#if defined(_WIN32)
    int zip_fd = _dup(fd_);
#else
    // Unlike plain dup(), this sets close-on-exec on the new descriptor as well.
    int zip_fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
#endif
    if (zip_fd < 0) throw Error("无法打开文件: " + path + ": " + std::strerror(errno));
    // libzip takes over the duplicate and closes it with the archive.
    zip_ = zip_fdopen(zip_fd, ZIP_RDONLY, &err);
    // libzip owns the duplicate only after a successful open, so on failure it is closed here,
    // while the guard sees to fd_.
    if (!zip_) {
#if defined(_WIN32)
        _close(zip_fd);
#else
        ::close(zip_fd);
#endif
        zip_error_t error;
        zip_error_init_with_code(&error, err);
        // Copied into a string because the text belongs to `error`, which is released on the next
        // line.
        std::string what = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Error("不是有效的 .xlsx 工作簿（zip 压缩包已损坏: " + what + "）: " + path);
    }
    zip_int64_t n = zip_get_num_entries(zip_, 0);
    if (n < 0 || static_cast<std::uint64_t>(n) > MAX_ZIP_ENTRIES) {
        // The guard closes only fd_, so the archive has to be given up here by hand.
        zip_discard(zip_);
        zip_ = nullptr;
        throw Error("工作簿包含的条目过多: " + path);
    }
    closer.armed = false;
    names_.reserve(static_cast<std::size_t>(n));
    by_name_.reserve(static_cast<std::size_t>(n));
    by_lower_name_.reserve(static_cast<std::size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* name = zip_get_name(zip_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        // An entry without a readable name still takes a place, so a position in names_ remains
        // the index libzip uses for that entry.
        names_.emplace_back(name ? name : "");
        by_name_.emplace(names_.back(), names_.size() - 1);
        by_lower_name_.emplace(text::ascii_lower(names_.back()), names_.size() - 1);
    }
}

ZipArchive::~ZipArchive() {
    // Discarding releases the archive and its duplicate descriptor without writing anything; fd_
    // is separate and closed afterwards.
    if (zip_) zip_discard(zip_);
    close_fd();
}

void ZipArchive::close_fd() {
    // Resetting fd_ to -1 below makes a second call do nothing.
    if (fd_ < 0) return;
#if defined(_WIN32)
    _close(fd_);
#else
    ::close(fd_);
#endif
    fd_ = -1;
}

// Copies the whole file as opened, from offset 0 in pieces of 1 MiB, even if another file has
// since taken its path. `out` is neither flushed nor closed, so a late write error shows only when
// the caller does that.
void ZipArchive::copy_to(std::FILE* out) const {
    std::string chunk(1 << 20, '\0');
    for (std::uint64_t offset = 0;;) {
        std::size_t n = read_at(fd_, &chunk[0], chunk.size(), offset);
        if (n == 0) break;
        if (std::fwrite(chunk.data(), 1, n, out) != n)
            throw Error(std::string("写入文件失败: ") + std::strerror(errno));
        offset += n;
    }
}

// Looks up the entry by its exact name, without the slash and case handling of index_of(), so pass
// a name obtained from find(). The result is the unpacked size the archive states, not one
// measured by reading.
std::optional<std::uint64_t> ZipArchive::recorded_size(const std::string& entry) const {
    zip_stat_t st;
    if (zip_stat(zip_, entry.c_str(), ZIP_FL_ENC_RAW, &st) < 0 || !(st.valid & ZIP_STAT_SIZE))
        return std::nullopt;
    return st.size;
}

std::optional<std::size_t> ZipArchive::index_of(const std::string& part) const {
    std::string wanted = part;
    // Part names may begin with a slash while zip entries do not: "/xl/workbook.xml" is looked up
    // as "xl/workbook.xml".
    if (!wanted.empty() && wanted[0] == '/') wanted.erase(0, 1);
    // The exact spelling goes first, so entries that differ only in case can each be reached; the
    // lower-case index is the fallback.
    auto exact = by_name_.find(wanted);
    if (exact != by_name_.end()) return exact->second;
    auto folded = by_lower_name_.find(text::ascii_lower(wanted));
    if (folded != by_lower_name_.end()) return folded->second;
    return std::nullopt;
}

std::optional<std::string> ZipArchive::find(const std::string& part) const {
    auto index = index_of(part);
    if (!index) return std::nullopt;
    // Returns the archive's own spelling, which may differ from `part` in case or in the leading
    // slash.
    return names_[*index];
}

std::unique_ptr<ByteSource> ZipArchive::open(const std::string& part, std::uint64_t limit) const {
    auto found = index_of(part);
    if (!found) throw Error("工作簿缺少部件: " + part);
    const auto index = static_cast<zip_uint64_t>(*found);
    zip_file_t* file = zip_fopen_index(zip_, index, 0);
    if (!file) {
        std::string what = zip_strerror(zip_);
        throw Error("无法读取工作簿部件 (" + part + "): " + what);
    }
    zip_stat_t st;
    zip_stat_init(&st);
    // If the packed size is unknown, `limit` stands in for it. The ratio check then cannot fire
    // before the size limit itself does.
    std::uint64_t compressed = limit;
    if (zip_stat_index(zip_, index, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_SIZE))
        compressed = st.comp_size;
    return std::make_unique<EntrySource>(file, part, limit, compressed);
}

std::string ZipArchive::read(const std::string& part, std::uint64_t limit) const {
    auto source = open(part, limit);
    std::string out;
    // Reads until the source returns 0. The source throws before handing over bytes beyond
    // `limit`, so `out` cannot grow past it.
    char buf[65536];
    while (std::size_t n = source->read(buf, sizeof buf)) out.append(buf, n);
    return out;
}

}  // namespace vantorix::xlsx::detail
