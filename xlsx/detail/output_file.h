// A file being written, either as it is or as one raw deflate stream (with
// its CRC-32 and sizes, ready to go into a zip entry without compressing it
// again). Errors become vantorix::Error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace vantorix::xlsx::detail {

class OutputFile {
  public:
    // `deflate_level` 0 writes bytes as they are; 1 to 9 deflates them.
    explicit OutputFile(const std::string& path, int deflate_level = 0);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);
    OutputFile& operator<<(std::string_view bytes) {
        write(bytes);
        return *this;
    }
    // Flushes and closes; throws when the data did not reach the file.
    void close();

    // After close(): the bytes written (before deflating), the file's size
    // and the CRC-32 of the bytes written.
    std::uint64_t size() const { return size_; }
    std::uint64_t stored_size() const { return stored_size_; }
    std::uint32_t crc() const { return crc_; }

  private:
    void put(const char* data, std::size_t n);
    void deflate_buffer(bool finish);

    std::string path_;
    std::FILE* file_ = nullptr;
    struct Deflater;
    std::unique_ptr<Deflater> deflater_;
    std::string pending_;
    std::uint64_t size_ = 0;
    std::uint64_t stored_size_ = 0;
    std::uint32_t crc_ = 0;
};

}  // namespace vantorix::xlsx::detail
