/*
 * Collects bytes in pending_ and writes them to the file in blocks of CHUNK_SIZE, leaving the
 * remainder for close(). After each successful write(), pending_ holds less than one chunk. A null
 * file_ means closed. Whoever needs to hear that the last block failed must call close(), because
 * the destructor swallows the error.
 */
#include "fetch/private/chunked_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/error.h"

namespace vantorix::fetch::detail {

namespace {

std::FILE* open_for_writing(const std::string& path) {
#ifdef _WIN32
    // The narrow fopen on Windows does not generally read a path as UTF-8, so the path is
    // converted to wide characters.
    std::FILE* file = _wfopen(std::filesystem::u8path(path).c_str(), L"wb");
#else
    std::FILE* file = std::fopen(path.c_str(), "wb");
#endif
    if (!file)
        throw Error("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" + path +
                    "'");
    // Our chunks go straight to the system, one write each.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

}  // namespace

ChunkedFile::ChunkedFile(const std::string& path) : path_(path), file_(open_for_writing(path)) {
    pending_.reserve(CHUNK_SIZE);
}

ChunkedFile::~ChunkedFile() {
    if (!file_) return;
    try {
        close();
    } catch (...) {
    }
}

void ChunkedFile::write_out(const char* data, size_t size) {
    if (size == 0) return;
    if (std::fwrite(data, 1, size, file_) != size)
        throw Error("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" +
                    path_ + "'");
}

void ChunkedFile::write(const char* data, size_t size) {
    while (size > 0) {
        // Whole chunks skip the copy into pending_, but only while it is empty; otherwise they
        // would overtake the bytes held there. For example, 20000 bytes give two direct writes and
        // 3616 held; 5000 more fill the chunk with 4576, and 424 stay.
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

void ChunkedFile::close() {
    if (!file_) return;
    std::FILE* file = file_;
    std::string rest;
    rest.swap(pending_);
    try {
        write_out(rest.data(), rest.size());
    } catch (...) {
        file_ = nullptr;
        std::fclose(file);
        throw;
    }
    // Cleared before fclose, which ends the stream even when it reports an error: the destructor
    // must not close it a second time.
    file_ = nullptr;
    if (std::fclose(file) != 0)
        throw Error("[Errno " + std::to_string(errno) + "] " + std::strerror(errno) + ": '" +
                    path_ + "'");
}

void write_whole_file(const std::string& path, const std::string& bytes) {
    ChunkedFile file(path);
    file.write(bytes.data(), bytes.size());
    // Closed explicitly so that a failure of the last block is thrown to the caller.
    file.close();
}

}  // namespace vantorix::fetch::detail
