// The workbook's shared string table, read as a stream into one compact store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/detail/xml_scanner.h"

namespace vantorix::xlsx::detail {

class SharedStrings {
  public:
    // Reads the sst part: each item's text is its runs joined, phonetic runs
    // left out, with escapes resolved.
    void load(ByteSource& source, const std::string& part);
    std::size_t size() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }
    // The text of item `index`; false when there is no such item.
    bool get(long long index, std::string_view& out) const;

  private:
    std::string text_;
    std::vector<std::uint64_t> offsets_;
};

// Reads the text of a string item (<si> or <is>) whose start tag the scanner
// is on: the <t> elements outside <rPh>, joined, escapes resolved. Leaves the
// scanner on the item's end tag.
void read_string_item(XmlScanner& scanner, std::string& out);

}  // namespace vantorix::xlsx::detail
