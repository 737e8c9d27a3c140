#include "xlsx/detail/shared_strings.h"

#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

void read_string_item(XmlScanner& scanner, std::string& out) {
    out.clear();
    if (scanner.self_closing()) return;
    int item_level = scanner.level();
    int phonetic_level = 0;  // level of an open <rPh>, 0 when none
    int text_level = 0;      // level of an open <t>, 0 when none
    std::string raw;
    while (true) {
        auto kind = scanner.next();
        if (kind == XmlScanner::Kind::eof) scanner.fail("字符串项未闭合");
        if (kind == XmlScanner::Kind::start) {
            auto local = scanner.local_name();
            if (local == "rPh" && !phonetic_level && !scanner.self_closing())
                phonetic_level = scanner.level();
            else if (local == "t" && !phonetic_level && !scanner.self_closing())
                text_level = scanner.level();
        } else if (kind == XmlScanner::Kind::end) {
            if (scanner.level() == item_level) break;
            if (scanner.level() == phonetic_level) phonetic_level = 0;
            if (scanner.level() == text_level) text_level = 0;
        } else if (kind == XmlScanner::Kind::text && text_level && scanner.level() == text_level) {
            scanner.append_text(raw);
        }
    }
    out = decode_code_escapes(raw);
}

void SharedStrings::load(ByteSource& source, const std::string& part) {
    text_.clear();
    offsets_.assign(1, 0);
    XmlScanner scanner(source, part);
    std::string item;
    while (scanner.next() != XmlScanner::Kind::eof) {
        if (scanner.kind() == XmlScanner::Kind::start && scanner.level() == 2 &&
            scanner.local_name() == "si") {
            read_string_item(scanner, item);
            text_ += item;
            offsets_.push_back(text_.size());
        }
    }
    text_.shrink_to_fit();
    offsets_.shrink_to_fit();
}

bool SharedStrings::get(long long index, std::string_view& out) const {
    if (index < 0 || static_cast<std::size_t>(index) + 1 >= offsets_.size()) return false;
    std::size_t i = static_cast<std::size_t>(index);
    out = std::string_view(text_).substr(offsets_[i], offsets_[i + 1] - offsets_[i]);
    return true;
}

}  // namespace vantorix::xlsx::detail
