#include "xlsx/detail/output_file.h"

#include <cerrno>
#include <cstring>

#include "app/error.h"

namespace vantorix::xlsx::detail {

OutputFile::OutputFile(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw Error("无法写入文件 " + path + ": " + std::strerror(errno));
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
}

void OutputFile::write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        throw Error("写入文件失败 " + path_ + ": " + std::strerror(errno));
}

void OutputFile::close() {
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) throw Error("写入文件失败 " + path_ + ": " + std::strerror(errno));
}

}  // namespace vantorix::xlsx::detail
