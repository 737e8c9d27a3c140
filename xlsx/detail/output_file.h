// A buffered file being written, with errors turned into vantorix::Error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vantorix::xlsx::detail {

class OutputFile {
public:
    explicit OutputFile(const std::string& path);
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

private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

}  // namespace vantorix::xlsx::detail
