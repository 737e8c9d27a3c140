// The workbook's shared string table, read as a stream into one compact store.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/detail/xml_scanner.h"

namespace vantorix::xlsx::detail {

// Each item's text is kept with its length in front (one byte for texts
// shorter than 128 bytes), the items one after another in blocks of a
// megabyte, and the place of every 16th item in an index: about one and a
// half bytes beside each item's text. The store grows block by block, so
// loading never holds two copies of it.
class SharedStrings {
  public:
    // Reads the sst part: each item's text is its runs joined, phonetic runs
    // left out, with escapes resolved. Throws vantorix::Error for a broken
    // part, and for a table whose store would take more than `budget` bytes.
    void load(ByteSource& source, const std::string& part, std::uint64_t budget);
    std::size_t size() const { return count_; }
    // The text of item `index`; false when there is no such item.
    bool get(long long index, std::string_view& out) const;

  private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };

    void clear();
    void append(std::string_view text);
    void hold(std::uint64_t bytes);

    std::vector<Block> blocks_;
    // The place of items 0, 16, 32, ...: block number << 32 | offset.
    std::deque<std::uint64_t> group_starts_;
    std::size_t count_ = 0;
    std::uint64_t held_ = 0;  // bytes the store takes
    std::uint64_t budget_ = 0;
    std::string part_;
};

// Reads the text of a string item (<si> or <is>) whose start tag the scanner
// is on: the <t> elements outside <rPh>, joined, escapes resolved. Leaves the
// scanner on the item's end tag.
void read_string_item(XmlScanner& scanner, std::string& out);

}  // namespace vantorix::xlsx::detail
