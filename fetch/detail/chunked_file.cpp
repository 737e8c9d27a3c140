/*
 * Gathers bytes into 8192-byte chunks and hands each to an unbuffered stream; the first failure's
 * text is kept and thrown again by later calls. One-shot file creation runs on the same path:
 * write, flush, close, with the new file removed if a step fails.
 */
#include "fetch/detail/chunked_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/error.h"
#include "core/new_file.h"

namespace vantorix::fetch::detail {

ChunkedFile::ChunkedFile(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {
    // Our chunks go straight to the system, one write each.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    pending_.reserve(CHUNK_SIZE);
}

void ChunkedFile::write_out(const char* data, size_t size) {
    // Tested before the empty case, so a flush with nothing pending still reports an earlier
    // failure.
    if (!failure_.empty()) throw Error(failure_);
    if (size == 0) return;
    if (std::fwrite(data, 1, size, file_) != size) {
        failure_ =
            "[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" + path_ + "'";
        throw Error(failure_);
    }
}

void ChunkedFile::write(const char* data, size_t size) {
    if (!failure_.empty()) throw Error(failure_);
    while (size > 0) {
        // Skips the copy only while nothing is pending, which keeps the bytes in order: 20000
        // bytes go out as two direct chunks, and 3616 stay pending.
        if (pending_.empty() && size >= CHUNK_SIZE) {
            write_out(data, CHUNK_SIZE);
            data += CHUNK_SIZE;
            size -= CHUNK_SIZE;
            continue;
        }
        size_t take = std::min(size, CHUNK_SIZE - pending_.size());
        pending_.append(data, take);
        data += take;
        size -= take;
        if (pending_.size() == CHUNK_SIZE) {
            write_out(pending_.data(), pending_.size());
            pending_.clear();
        }
    }
}

void ChunkedFile::flush() {
    write_out(pending_.data(), pending_.size());
    pending_.clear();
}

void write_new_file(const std::string& path, const std::string& bytes) {
    // Outside the try: when creation throws, no file here is ours to remove.
    std::FILE* file = files::create_new(path);
    try {
        ChunkedFile chunks(file, path);
        chunks.write(bytes.data(), bytes.size());
        chunks.flush();
    } catch (...) {
        std::fclose(file);
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(path), ec);  // ours: it was created new
        throw;
    }
    if (std::fclose(file) != 0) {
        // Saved first, as the removal may change errno.
        int err = errno;
        std::error_code ec;
        std::filesystem::remove(std::filesystem::u8path(path), ec);
        throw Error("[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": '" + path +
                    "'");
    }
}

}  // namespace vantorix::fetch::detail
