// A file written in whole chunks of a fixed size.
#pragma once

#include <cstdio>
#include <string>

namespace vantorix::fetch::detail {

class ChunkedFile {
  public:
    static constexpr size_t CHUNK_SIZE = 8192;

    // Creates or empties the file at `path` (UTF-8). Throws vantorix::Error.
    explicit ChunkedFile(const std::string& path);
    // Writes what is still held and closes, ignoring failures.
    ~ChunkedFile();
    ChunkedFile(const ChunkedFile&) = delete;
    ChunkedFile& operator=(const ChunkedFile&) = delete;

    // Queues `size` bytes; every full chunk goes to the file in one write.
    // Throws vantorix::Error when writing fails.
    void write(const char* data, size_t size);
    // Writes the last, partial chunk and closes. Throws vantorix::Error.
    void close();

  private:
    void write_out(const char* data, size_t size);

    std::string path_;
    std::FILE* file_ = nullptr;
    std::string pending_;
};

// Writes `bytes` into the file at `path` (UTF-8), replacing it. Throws
// vantorix::Error.
void write_whole_file(const std::string& path, const std::string& bytes);

}  // namespace vantorix::fetch::detail
