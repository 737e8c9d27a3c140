// The input package, opened read-only through libzip. The file is opened
// once and held open: everything read from it, the copy a save starts from
// included, comes from that one version of the file, even when another
// program replaces the file at its path meanwhile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "xlsx/detail/xml_scanner.h"

struct zip;

namespace vantorix::xlsx::detail {

class ZipArchive {
  public:
    // Opens `path` read-only. Throws vantorix::Error with a description for a
    // missing or unreadable file, an encrypted workbook or an old .xls file
    // (both OLE compound files), and anything else that is not a zip package.
    explicit ZipArchive(const std::string& path);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::string& path() const { return path_; }
    // The size of the file as it was opened, in bytes.
    std::uint64_t file_size() const { return file_size_; }

    // Copies the whole file as it was opened into the open file `out`.
    // Throws vantorix::Error.
    void copy_to(std::FILE* out) const;
    // The inflated size of an entry as the central directory records it, or
    // nothing.
    std::optional<std::uint64_t> recorded_size(const std::string& entry) const;

    // The entry name under which `part` is stored (part names compare without
    // regard to ASCII case), or nothing.
    std::optional<std::string> find(const std::string& part) const;
    bool contains(const std::string& part) const { return find(part).has_value(); }
    // Every entry name, in the package's order.
    const std::vector<std::string>& names() const { return names_; }

    // The whole inflated part; throws vantorix::Error when it is missing,
    // broken, or larger than `limit` bytes.
    std::string read(const std::string& part, std::uint64_t limit) const;
    // The part as a stream of inflated bytes, stopped with an error beyond
    // `limit` bytes.
    std::unique_ptr<ByteSource> open(const std::string& part, std::uint64_t limit) const;

  private:
    void close_fd();
    // The position of the entry `find` names, or nothing.
    std::optional<std::size_t> index_of(const std::string& part) const;

    std::string path_;
    int fd_ = -1;  // our own descriptor of the opened file
    std::uint64_t file_size_ = 0;
    struct zip* zip_ = nullptr;
    std::vector<std::string> names_;
    // Entry positions by name and by lower-cased name (the first entry of
    // each), so that finding a part takes the same time however many the
    // package holds.
    std::unordered_map<std::string, std::size_t> by_name_;
    std::unordered_map<std::string, std::size_t> by_lower_name_;
};

}  // namespace vantorix::xlsx::detail
