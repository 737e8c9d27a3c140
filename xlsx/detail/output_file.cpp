/*
 * Collects written bytes in a buffer of up to 1 MiB and passes them to the file in blocks,
 * deflated or as they are, while keeping the CRC-32 and both sizes. write fills the buffer,
 * deflate_buffer empties it and put does the file output. close must come last: the destructor
 * closes the file without writing what is still buffered.
 */
#include "xlsx/detail/output_file.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"

namespace vantorix::xlsx::detail {

namespace {
constexpr std::size_t PENDING = 1 << 20;
}

struct OutputFile::Deflater {
    z_stream stream{};
    // Set only after initialisation succeeds, so deflateEnd never sees a stream that was not set
    // up.
    bool ready = false;
    ~Deflater() {
        if (ready) deflateEnd(&stream);
    }
};

OutputFile::OutputFile(const std::string& path, int deflate_level) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw Error("无法写入文件 " + path + ": " + std::strerror(errno));
    // At level 0 deflater_ stays null, which deflate_buffer takes as the sign to copy. Window bits
    // of -15 select raw deflate, without zlib header or trailer, as zip entries need.
    if (deflate_level > 0) {
        deflater_ = std::make_unique<Deflater>();
        // The largest blocks zlib allows (memory level 9) cost a few hundred
        // bytes less per megabyte of output than its default.
        if (deflateInit2(&deflater_->stream, deflate_level, Z_DEFLATED, -15, 9,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            throw Error("无法初始化压缩");
        deflater_->ready = true;
    }
    pending_.reserve(PENDING);
}

OutputFile::~OutputFile() {
    if (file_) std::fclose(file_);
}

void OutputFile::put(const char* data, std::size_t n) {
    if (n && std::fwrite(data, 1, n, file_) != n)
        throw Error("写入文件失败 " + path_ + ": " + std::strerror(errno));
    stored_size_ += n;
}

void OutputFile::deflate_buffer(bool finish) {
    // Taken before compression, since both values describe the original bytes.
    crc_ = static_cast<std::uint32_t>(
        crc32_z(crc_, reinterpret_cast<const Bytef*>(pending_.data()), pending_.size()));
    size_ += pending_.size();
    if (!deflater_) {
        put(pending_.data(), pending_.size());
        pending_.clear();
        return;
    }
    z_stream& z = deflater_->stream;
    z.next_in = reinterpret_cast<Bytef*>(pending_.data());
    z.avail_in = static_cast<uInt>(pending_.size());
    char out[1 << 16];
    int rc = Z_OK;
    // A full output block may mean more is waiting, so the loop goes on; when finishing it also
    // runs until zlib reports the end of the stream.
    do {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) throw Error("压缩失败");
        put(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0 || (finish && rc != Z_STREAM_END));
    pending_.clear();
}

void OutputFile::write(std::string_view bytes) {
    if (pending_.size() + bytes.size() > PENDING) deflate_buffer(false);
    // The buffer was just emptied, as the test above holds too, so replacing its contents loses
    // nothing and keeps the order.
    if (bytes.size() > PENDING) {
        pending_.assign(bytes.data(), bytes.size());
        deflate_buffer(false);
        return;
    }
    pending_.append(bytes.data(), bytes.size());
}

void OutputFile::close() {
    deflate_buffer(true);
    std::FILE* f = file_;
    // Cleared before fclose, so the destructor does not close the file again if this throws.
    file_ = nullptr;
    if (std::fclose(f) != 0) throw Error("写入文件失败 " + path_ + ": " + std::strerror(errno));
}

}  // namespace vantorix::xlsx::detail
