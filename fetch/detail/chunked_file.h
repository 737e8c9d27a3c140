// A file written in whole chunks of a fixed size.
#pragma once

#include <cstdio>
#include <string>

namespace vantorix::fetch::detail {

class ChunkedFile {
  public:
    static constexpr size_t CHUNK_SIZE = 8192;

    // Writes into `file`, freshly opened and not yet written, which stays
    // the caller's to close; `path` (UTF-8) names it in failures. The
    // stream's own buffer is turned off: each chunk is one write.
    ChunkedFile(std::FILE* file, std::string path);
    ChunkedFile(const ChunkedFile&) = delete;
    ChunkedFile& operator=(const ChunkedFile&) = delete;

    // Queues `size` bytes; every full chunk goes to the file in one write.
    // Throws vantorix::Error when writing fails. After a failure the file
    // takes nothing more, so what it holds is always a prefix of what was
    // queued.
    void write(const char* data, size_t size);
    // Writes the last, partial chunk. Throws vantorix::Error when writing
    // fails, now or before.
    void flush();

  private:
    void write_out(const char* data, size_t size);

    std::FILE* file_;
    std::string path_;
    std::string pending_;
    std::string failure_;  // the first write failure's text
};

// Creates the file `path` (UTF-8) new and writes `bytes` into it: fails,
// leaving anything there as it was, when the name is taken, a symbolic link
// included. Throws vantorix::Error.
void write_new_file(const std::string& path, const std::string& bytes);

}  // namespace vantorix::fetch::detail
