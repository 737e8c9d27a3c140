/*
 * Streams the shared string table into a few large byte blocks and finds an item again by its
 * index. load() scans the part, gathers the text of one item at a time and appends it behind its
 * length, charging memory to a budget before it is allocated. get() jumps to the start of a group
 * of items and steps over lengths to the one asked for. Writing and lookup depend on the same
 * length coding, group size and block layout, so these must change together.
 */
#include "xlsx/detail/shared_strings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "xlsx/detail/limits.h"
#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

namespace {

constexpr std::size_t BLOCK_BYTES = 1 << 20;
constexpr std::size_t GROUP = 16;  // items per index entry
constexpr std::uint64_t MIB = 1 << 20;

// A length in 7-bit groups, low group first, the high bit set on every byte
// but the last.
std::size_t length_bytes(std::uint64_t n) {
    std::size_t bytes = 1;
    for (; n >= 0x80; n >>= 7) ++bytes;
    return bytes;
}

// Returns the position after the length, where the text goes. 300 becomes the bytes 0xAC 0x02: its
// low seven bits, 44, with the high bit set, then 2.
char* put_length(std::uint64_t n, char* at) {
    for (; n >= 0x80; n >>= 7) *at++ = static_cast<char>((n & 0x7F) | 0x80);
    *at++ = static_cast<char>(n);
    return at;
}

// Moves `at` on to the first byte of the text. For 0xAC 0x02 it adds 44 and 2 << 7, giving 300.
std::uint64_t take_length(const char*& at) {
    std::uint64_t n = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) return n;
    }
}

std::string megabytes(std::uint64_t bytes) {
    // Whole multiples and sizes from 10 MB up are rounded to whole megabytes, so 10.5 MB reads "11
    // MB"; others keep one decimal, as in "1.5 MB".
    if (bytes % MIB == 0 || bytes >= 10 * MIB)
        return std::to_string((bytes + MIB / 2) / MIB) + " MB";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / MIB);
    return text;
}

}  // namespace

void read_string_item(XmlScanner& scanner, std::string& out) {
    out.clear();
    if (scanner.self_closing()) return;
    // Levels are compared with the item's own, so the same code serves an item at whatever depth
    // it sits.
    int item_level = scanner.level();
    int phonetic_level = 0;  // level of an open <rPh>, 0 when none
    int text_level = 0;      // level of an open <t>, 0 when none
    std::string raw;
    while (true) {
        auto kind = scanner.next();
        if (kind == XmlScanner::Kind::eof) scanner.fail("字符串项未闭合");
        if (kind == XmlScanner::Kind::start) {
            auto local = scanner.local_name();
            // A self-closing element is not taken as open, since no end tag would come to reset
            // its level.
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
    // Decoded once over the joined text, so an escape that arrived in several pieces is seen
    // whole.
    out = decode_code_escapes(raw);
}

void SharedStrings::clear() {
    blocks_.clear();
    group_starts_.clear();
    count_ = 0;
    held_ = 0;
}

// Called before each allocation, so a table over the budget throws without taking the memory.
// Blocks count by capacity: a single short item is charged a full block of 1048576 bytes plus 8
// for its index entry.
void SharedStrings::hold(std::uint64_t bytes) {
    held_ += bytes;
    if (held_ > budget_)
        throw Error("工作簿的共享字符串过多，无法读取 (" + part_ + "): 存放它们需要超过上限 " +
                    megabytes(budget_) + " 的内存（上限为工作簿文件大小的 " +
                    std::to_string(SHARED_STRINGS_PER_FILE_BYTE) + " 倍，至少 " +
                    megabytes(MIN_SHARED_STRINGS_BYTES) + "），文件可能已损坏");
}

void SharedStrings::append(std::string_view text) {
    const std::size_t need = length_bytes(text.size()) + text.size();
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < need) {
        // An item never spans two blocks: one larger than a block gets a
        // block of its own size.
        Block block;
        block.capacity = std::max(BLOCK_BYTES, need);
        hold(block.capacity);
        block.bytes.reset(new char[block.capacity]);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    // Must come after the block is chosen, or the entry could point at the unused tail of the
    // previous block. An item at offset 5 of block 1 is stored as 1 << 32 | 5.
    if (count_ % GROUP == 0) {
        hold(sizeof(std::uint64_t));
        group_starts_.push_back(static_cast<std::uint64_t>(blocks_.size() - 1) << 32 | block.used);
    }
    char* at = put_length(text.size(), block.bytes.get() + block.used);
    std::memcpy(at, text.data(), text.size());
    block.used += need;
    ++count_;
}

void SharedStrings::load(ByteSource& source, const std::string& part, std::uint64_t budget) {
    clear();
    // Set before the first append, as hold() needs the budget for its check and the part name for
    // its message.
    budget_ = budget;
    part_ = part;
    XmlScanner scanner(source, part);
    std::string item;
    while (scanner.next() != XmlScanner::Kind::eof) {
        if (scanner.kind() == XmlScanner::Kind::start && scanner.level() == 2 &&
            scanner.local_name() == "si") {
            read_string_item(scanner, item);
            // Empty items are stored too, because cells refer to items by position.
            append(item);
        }
    }
}

bool SharedStrings::get(long long index, std::string_view& out) const {
    if (index < 0 || static_cast<std::uint64_t>(index) >= count_) return false;
    const auto i = static_cast<std::size_t>(index);
    const std::uint64_t start = group_starts_[i / GROUP];
    std::size_t block = static_cast<std::size_t>(start >> 32);
    std::size_t offset = static_cast<std::size_t>(start & 0xFFFFFFFFu);
    // Index 35 starts at item 32 with skip 3, steps over items 32, 33 and 34 and returns the next;
    // at most 15 are passed.
    for (std::size_t skip = i % GROUP;; --skip) {
        // A block ends early where the next item did not fit in it.
        if (offset == blocks_[block].used) {
            ++block;
            offset = 0;
        }
        const char* base = blocks_[block].bytes.get();
        const char* text = base + offset;
        const std::uint64_t length = take_length(text);
        if (skip == 0) {
            // The view points into the block itself. It holds while the table grows, as blocks are
            // not reallocated, but not after another load().
            out = std::string_view(text, static_cast<std::size_t>(length));
            return true;
        }
        offset = static_cast<std::size_t>(text - base + length);
    }
}

}  // namespace vantorix::xlsx::detail
