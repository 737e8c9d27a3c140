/*
 * Re-encodes the entropy-coded data of a sequential JPEG with Huffman tables fitted to that
 * picture, without touching the coefficients. with_optimal_huffman_tables parses the header
 * segments into tables and a scan layout, then runs walk_scan twice over the same bytes: once to
 * count symbols, once to write each with its new code. BitReader and decode feed the walk,
 * optimal_table turns counts into tables, and BitWriter emits the result. Both walks must use the
 * same decoders and scan, since the second relies on the first having counted the symbols it
 * meets.
 */
#include "imaging/detail/jpeg_huffman.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

// libjpeg's own table builder, the one its optimising writer uses; exported
// by the library but declared only in its private headers.
extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace vantorix::imaging {

namespace {

using Byte = unsigned char;

// A table as a DHT segment holds it: the number of codes of each length and
// the symbols in the order of their codes.
struct HuffTable {
    // bits[0] is unused, so a code length indexes the array directly.
    std::array<Byte, 17> bits{};
    std::array<Byte, 256> values{};
    int count = 0;
    bool defined = false;
};

// The canonical codes of `table`: code and length of each symbol in order.
// False when the lengths describe more codes than there are.
bool canonical_codes(const HuffTable& table, std::array<std::uint16_t, 256>& codes,
                     std::array<Byte, 256>& lengths) {
    // Codes of one length count upward, and moving to the next length doubles the counter. With
    // two codes of length 2 and one of length 3 the codes are 00, 01 and 100: after 01 the counter
    // is 2, doubled to 4.
    unsigned code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        // Callers keep the sum of bits at 256 or less, which bounds k.
        for (int i = 0; i < table.bits[length]; ++i, ++k, ++code) {
            codes[k] = static_cast<std::uint16_t>(code);
            lengths[k] = static_cast<Byte>(length);
        }
        // code is now one past the last code given out; equal to 1 << length means this length is
        // used up exactly, which is allowed.
        if (code > (1u << length)) return false;
        code <<= 1;
    }
    return true;
}

// Decoding by the first nine bits where the code is that short, and by the
// largest code of each length otherwise.
struct Decoder {
    static constexpr int lookahead = 9;
    std::array<std::uint16_t, 1 << lookahead> fast{};  // length << 8 | symbol; 0: longer
    std::array<std::int32_t, 17> maxcode{};
    std::array<int, 17> first_index{};
    std::array<int, 17> mincode{};
    std::array<Byte, 256> values{};
};

// Builds both lookups from the canonical codes: a direct table for short codes and, for each
// length, the range of its codes with the index of the first symbol. A length without codes gets
// maxcode -1, so no peeked value can match it.
bool make_decoder(const HuffTable& table, Decoder& d) {
    std::array<std::uint16_t, 256> codes{};
    std::array<Byte, 256> lengths{};
    if (!canonical_codes(table, codes, lengths)) return false;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        d.maxcode[length] = -1;
        if (table.bits[length] == 0) continue;
        d.first_index[length] = k;
        d.mincode[length] = codes[k];
        k += table.bits[length];
        d.maxcode[length] = codes[k - 1];
    }
    d.values = table.values;
    for (k = 0; k < table.count; ++k) {
        if (lengths[k] > Decoder::lookahead) continue;
        // A short code fills each entry that begins with it, whatever the remaining bits are. Code
        // 101 of length 3 leaves 6 spare bits, so base is 320 and entries 320 to 383 hold it.
        const int spare = Decoder::lookahead - lengths[k];
        const int base = codes[k] << spare;
        for (int j = 0; j < (1 << spare); ++j)
            d.fast[base + j] = static_cast<std::uint16_t>(lengths[k] << 8 | table.values[k]);
    }
    return true;
}

// Reads entropy-coded bytes (stuffed zero bytes removed) most significant
// bit first. Past the end it reads 1-bits and counts them as overrun.
class BitReader {
  public:
    BitReader(const Byte* begin, const Byte* end) : p_(begin), end_(end) {}

    // Then at least 32 bits are held: enough for a code and the bits that
    // follow it.
    __attribute__((always_inline)) void fill() {
        if (held_ > 32) return;
        // Four bytes at once where none of them is 0xFF.
        if (end_ - p_ >= 4) {
            std::uint32_t next;
            std::memcpy(&next, p_, 4);
            const std::uint32_t ones = ~next;  // a byte of 0xFF is a zero byte here
            // Nonzero exactly when ones has a zero byte. A word containing 0xFF is left to the
            // byte loop below, which is the part that drops stuffing.
            if (((ones - 0x01010101u) & ~ones & 0x80808080u) == 0) {
                // The swap makes the first byte in memory the most significant; the word then goes
                // just under the held_ bits already at the top of acc_.
                acc_ |= static_cast<std::uint64_t>(__builtin_bswap32(next)) << (32 - held_);
                held_ += 32;
                p_ += 4;
                real_bits_ += 32;
                pushed_bits_ += 32;
                return;
            }
        }
        while (held_ <= 56) {
            Byte b = 0xFF;
            if (p_ < end_) {
                b = *p_++;
                // 0xFF 0x00 stands for a single 0xFF byte; the zero is stepped over and does not
                // count in real_bits_.
                if (b == 0xFF && p_ < end_ && *p_ == 0x00) ++p_;
                real_bits_ += 8;
            }
            acc_ |= static_cast<std::uint64_t>(b) << (56 - held_);
            held_ += 8;
            pushed_bits_ += 8;
        }
    }
    // n must be at least 1, since a shift by 64 is undefined; take answers a request for 0 bits
    // itself for that reason.
    std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(acc_ >> (64 - n)); }
    void skip(int n) {
        acc_ <<= n;
        held_ -= n;
    }
    std::uint32_t take(int n) {
        if (n == 0) return 0;
        const std::uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // Whether every bit taken lay within the data.
    bool within() const { return pushed_bits_ - held_ <= real_bits_; }

  private:
    const Byte* p_;
    const Byte* end_;
    std::uint64_t acc_ = 0;
    int held_ = 0;
    // Also counts the filler bits past the end, so pushed_bits_ - held_ is the number of bits
    // consumed, which within compares with the real ones.
    std::uint64_t pushed_bits_ = 0;
    std::uint64_t real_bits_ = 0;
};

// The next symbol, or -1 when no code matches.
inline __attribute__((always_inline)) int decode(BitReader& in, const Decoder& d) {
    // One fill serves a code and its extra bits: at most 16 + 15 = 31 of the 32 bits guaranteed.
    in.fill();
    const std::uint16_t quick = d.fast[in.peek(Decoder::lookahead)];
    // A filled entry cannot be 0, because its high byte is a length of at least 1.
    if (quick != 0) {
        in.skip(quick >> 8);
        return quick & 0xFF;
    }
    // Reached when no code of nine bits or fewer matches. Lengths are tried in ascending order and
    // the first whose maxcode is not below the peeked bits wins; the distance from mincode then
    // gives the symbol's place in values.
    for (int length = Decoder::lookahead + 1; length <= 16; ++length) {
        const auto code = static_cast<std::int32_t>(in.peek(length));
        if (code <= d.maxcode[length]) {
            in.skip(length);
            return d.values[d.first_index[length] + code - d.mincode[length]];
        }
    }
    return -1;
}

// Writes codes most significant bit first, stuffing a zero byte after each
// 0xFF byte, as libjpeg does.
class BitWriter {
  public:
    explicit BitWriter(std::string& out) : out_(out) {}

    // `length` is at most 31.
    void put(std::uint32_t value, int length) {
        // Fewer than 32 bits wait between calls, so with 31 new ones at most 62 are in use. Bits
        // already written remain above held_ and are cut off by the casts.
        acc_ = acc_ << length | value;
        held_ += length;
        if (held_ < 32) return;
        held_ -= 32;
        const auto word = static_cast<std::uint32_t>(acc_ >> held_);
        const std::uint32_t ones = ~word;  // a byte of 0xFF is a zero byte here
        if (((ones - 0x01010101u) & ~ones & 0x80808080u) == 0) {
            const char bytes[4] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
                                   static_cast<char>(word >> 8), static_cast<char>(word)};
            out_.append(bytes, 4);
        } else {
            for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<char>(word >> shift));
        }
    }
    // The last byte is filled with 1-bits.
    void finish() {
        // With 13 bits held, pad is 3 and two bytes go out. They pass through byte, so a final
        // 0xFF is stuffed as well.
        if (held_ % 8 != 0) {
            const int pad = 8 - held_ % 8;
            acc_ = acc_ << pad | ((1u << pad) - 1);
            held_ += pad;
        }
        while (held_ > 0) {
            held_ -= 8;
            byte(static_cast<char>(acc_ >> held_));
        }
    }

  private:
    void byte(char b) {
        out_.push_back(b);
        if (b == '\xFF') out_.push_back('\0');
    }

  private:
    std::string& out_;
    std::uint64_t acc_ = 0;
    int held_ = 0;
};

struct Encoder {
    std::array<std::uint16_t, 256> code{};
    std::array<Byte, 256> length{};  // 0: the symbol has no code
};

// Indexes the codes by symbol, where the table lists them in code order.
bool make_encoder(const HuffTable& table, Encoder& e) {
    std::array<std::uint16_t, 256> codes{};
    std::array<Byte, 256> lengths{};
    if (!canonical_codes(table, codes, lengths)) return false;
    for (int k = 0; k < table.count; ++k) {
        e.code[table.values[k]] = codes[k];
        e.length[table.values[k]] = lengths[k];
    }
    return true;
}

// manager must stay the first member: libjpeg hands back only a pointer to it, which jump_out
// casts to the whole struct.
struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// libjpeg's default error_exit ends the process; the jump lets optimal_table return false instead.
void jump_out(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

// The table libjpeg's optimising writer builds from these symbol counts.
bool optimal_table(const std::array<long, 257>& counts, HuffTable& out) {
    // jpeg_create_compress is not called: the struct is zeroed and carries only the error manager.
    jpeg_compress_struct info;
    std::memset(&info, 0, sizeof info);
    ErrorJump error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jump_out;
    JHUFF_TBL table;
    std::memset(&table, 0, sizeof table);
    // A copy, because the table builder changes the frequencies as it merges them. Entry 256 is
    // for its own use: it reserves a code there, so that no real symbol gets the code of all ones.
    long freq[257];
    std::copy(counts.begin(), counts.end(), freq);
    if (setjmp(error.jump)) return false;
    jpeg_gen_optimal_table(&info, &table, freq);
    int count = 0;
    for (int length = 1; length <= 16; ++length) {
        out.bits[length] = table.bits[length];
        count += table.bits[length];
    }
    if (count > 256) return false;
    std::copy(table.huffval, table.huffval + count, out.values.begin());
    out.count = count;
    out.defined = true;
    return true;
}

struct FrameComponent {
    int id = 0;
    int h = 1;
    int v = 1;
};

struct ScanComponent {
    int dc = 0;
    int ac = 0;
    int h = 1;
    int v = 1;
    long blocks_wide = 0;  // for a scan of this component alone
    long blocks_high = 0;
};

struct Scan {
    std::vector<ScanComponent> components;
    long mcus_wide = 0;
    long mcus_high = 0;
};

long ceil_div(long a, long b) {
    return (a + b - 1) / b;
}

// Calls on_symbol(is_ac, table, symbol, extra_bits, extra_length) for every
// Huffman symbol of the scan, in order. False when the data does not decode
// as this scan.
template <typename OnSymbol>
bool walk_scan(BitReader& in, const Scan& scan, const std::array<Decoder, 4>& dc,
               const std::array<Decoder, 4>& ac, OnSymbol on_symbol) {
    // Walks one 8x8 block: a DC symbol whose value is its number of extra bits, then AC symbols up
    // to the end-of-block symbol or the last coefficient. Extra bits are passed on raw, since
    // neither counting nor recoding needs the coefficient values.
    auto block = [&](const ScanComponent& c) __attribute__((always_inline)) {
        const int dc_size = decode(in, dc[c.dc]);
        if (dc_size < 0 || dc_size > 15) return false;
        on_symbol(false, c.dc, dc_size, in.take(dc_size), dc_size);
        for (int k = 1; k < 64;) {
            const int rs = decode(in, ac[c.ac]);
            if (rs < 0) return false;
            // The high four bits are the zeros skipped, the low four the number of extra bits. For
            // 0x32 at k = 1, the run takes k to 4, two bits are read, and k moves on to 5.
            const int run = rs >> 4, size = rs & 15;
            if (size == 0) {
                on_symbol(true, c.ac, rs, 0, 0);
                // 0xF0 stands for sixteen zeros with no value after them.
                if (run == 15) {
                    k += 16;
                    continue;
                }
                if (run != 0) return false;  // end-of-band runs are progressive only
                break;
            }
            k += run;
            if (k > 63) return false;
            on_symbol(true, c.ac, rs, in.take(size), size);
            ++k;
        }
        return true;
    };
    // A lone component is stored block by block over its own size, ignoring h and v. Several
    // components are interleaved, each giving h * v blocks to every MCU, so their edges are padded
    // to whole MCUs.
    if (scan.components.size() == 1) {
        const ScanComponent& c = scan.components.front();
        for (long i = 0; i < c.blocks_wide * c.blocks_high; ++i)
            if (!block(c)) return false;
    } else {
        for (long mcu = 0; mcu < scan.mcus_wide * scan.mcus_high; ++mcu)
            for (const ScanComponent& c : scan.components)
                for (int i = 0; i < c.h * c.v; ++i)
                    if (!block(c)) return false;
    }
    // Overrun is tested only here, so on_symbol may already have received symbols made of filler
    // bits; callers must drop their results on false.
    return in.within();
}

struct Segment {
    std::size_t start = 0;
    std::size_t end = 0;
    Byte marker = 0;
    std::vector<int> tables;  // of a DHT segment: class << 2 | slot, in order
};

// Class and slot are repacked into the segment's form: 5, which is AC slot 1, becomes 0x11.
void append_table(std::string& out, int class_and_slot, const HuffTable& table) {
    out.push_back(static_cast<char>((class_and_slot >> 2) << 4 | (class_and_slot & 3)));
    for (int length = 1; length <= 16; ++length)
        out.push_back(static_cast<char>(table.bits[length]));
    out.append(reinterpret_cast<const char*>(table.values.data()), table.count);
}

}  // namespace

std::optional<std::string> with_optimal_huffman_tables(std::string_view jpeg) {
    const auto* data = reinterpret_cast<const Byte*>(jpeg.data());
    const std::size_t size = jpeg.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return std::nullopt;

    std::array<std::array<HuffTable, 4>, 2> tables{};  // [DC, AC][slot]
    std::vector<FrameComponent> frame;
    long width = 0, height = 0;
    Scan scan;
    std::vector<Segment> segments;
    std::size_t pos = 2;
    // Each pass takes one marker segment, and the scan header ends the loop. Segments without a
    // branch of their own, such as quantisation tables, are only recorded, to be copied later.
    for (bool scanned = false; !scanned;) {
        if (pos + 4 > size || data[pos] != 0xFF) return std::nullopt;
        const Byte marker = data[pos + 1];
        // Fill bytes and markers that have no length field; the segment arithmetic below would not
        // hold for them.
        if (marker == 0xFF || marker == 0x01 || marker == 0xD8 || marker == 0xD9 ||
            (marker >= 0xD0 && marker <= 0xD7))
            return std::nullopt;
        // The length covers its own two bytes but not the marker, so 2 means an empty body.
        const std::size_t length = data[pos + 2] << 8 | data[pos + 3];
        if (length < 2 || pos + 2 + length > size) return std::nullopt;
        Segment segment{pos, pos + 2 + length, marker, {}};
        const Byte* body = data + pos + 4;
        const std::size_t body_length = length - 2;
        if (marker == 0xC4) {
            // One segment may hold several tables back to back.
            for (std::size_t at = 0; at < body_length;) {
                if (at + 17 > body_length) return std::nullopt;
                const int kind = body[at] >> 4, slot = body[at] & 15;
                if (kind > 1 || slot > 3) return std::nullopt;
                HuffTable& table = tables[kind][slot];
                // A later definition of a slot replaces the earlier one entirely.
                table = HuffTable{};
                for (int l = 1; l <= 16; ++l) table.count += table.bits[l] = body[at + l];
                at += 17;
                if (table.count > 256 || at + table.count > body_length) return std::nullopt;
                std::copy(body + at, body + at + table.count, table.values.begin());
                at += table.count;
                table.defined = true;
                segment.tables.push_back(kind << 2 | slot);
            }
        } else if (marker == 0xC0 || marker == 0xC1) {
            if (body_length < 6 || body[0] != 8 || !frame.empty()) return std::nullopt;
            height = body[1] << 8 | body[2];
            width = body[3] << 8 | body[4];
            const int count = body[5];
            if (width == 0 || height == 0 || count < 1 || count > 4 ||
                body_length != 6 + 3 * static_cast<std::size_t>(count))
                return std::nullopt;
            for (int i = 0; i < count; ++i) {
                const Byte* c = body + 6 + 3 * i;
                FrameComponent component{c[0], c[1] >> 4, c[1] & 15};
                if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4)
                    return std::nullopt;
                frame.push_back(component);
            }
        } else if ((marker >= 0xC2 && marker <= 0xCF) || marker == 0xDC) {
            return std::nullopt;  // progressive, lossless, arithmetic, hierarchical, DNL
        } else if (marker == 0xDD) {
            // An interval of 0 means no restarts, the only case walk_scan can follow.
            if (body_length != 2 || body[0] != 0 || body[1] != 0) return std::nullopt;
        } else if (marker == 0xDA) {
            if (frame.empty() || body_length < 1) return std::nullopt;
            const std::size_t count = body[0];
            // The scan must hold all components of the frame; a picture split over several scans
            // is refused.
            if (count != frame.size() || body_length != 4 + 2 * count) return std::nullopt;
            const Byte* tail = body + 1 + 2 * count;
            // Coefficients 0 to 63 with no successive approximation, so each block is complete in
            // this scan.
            if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return std::nullopt;
            int hmax = 1, vmax = 1;
            for (const FrameComponent& f : frame) {
                hmax = std::max(hmax, f.h);
                vmax = std::max(vmax, f.v);
            }
            for (std::size_t i = 0; i < count; ++i) {
                const Byte* c = body + 1 + 2 * i;
                auto f = std::find_if(frame.begin(), frame.end(),
                                      [&](const FrameComponent& x) { return x.id == c[0]; });
                if (f == frame.end()) return std::nullopt;
                ScanComponent component;
                component.dc = c[1] >> 4;
                component.ac = c[1] & 15;
                if (component.dc > 3 || component.ac > 3 || !tables[0][component.dc].defined ||
                    !tables[1][component.ac].defined)
                    return std::nullopt;
                component.h = f->h;
                component.v = f->v;
                // For width 100 with h 2 for luma and 1 for chroma, luma is 13 blocks wide and
                // chroma ceil(50 / 8) = 7. Interleaved, there are ceil(100 / 16) = 7 MCUs, which
                // hold 14 luma blocks across.
                component.blocks_wide = ceil_div(ceil_div(width * f->h, hmax), 8);
                component.blocks_high = ceil_div(ceil_div(height * f->v, vmax), 8);
                scan.components.push_back(component);
            }
            scan.mcus_wide = ceil_div(width, 8L * hmax);
            scan.mcus_high = ceil_div(height, 8L * vmax);
            scanned = true;
        }
        segments.push_back(std::move(segment));
        // Read back from the vector, as segment has been moved from.
        pos = segments.back().end;
    }

    // The coded data runs to the first marker, which must be the end of the
    // picture.
    const std::size_t coded_start = pos;
    std::size_t coded_end = coded_start;
    // 0xFF 0x00 is stuffed data and is passed over; 0xFF before another value ends the data.
    // coded_end stays on that 0xFF.
    while (coded_end + 1 < size && !(data[coded_end] == 0xFF && data[coded_end + 1] != 0x00))
        ++coded_end;
    if (coded_end + 1 >= size || data[coded_end + 1] != 0xD9) return std::nullopt;

    std::array<Decoder, 4> dc{}, ac{};
    for (const ScanComponent& c : scan.components)
        if (!make_decoder(tables[0][c.dc], dc[c.dc]) || !make_decoder(tables[1][c.ac], ac[c.ac]))
            return std::nullopt;

    // Counted per table and not per component, so components that share a slot add to the same
    // counts.
    std::array<std::array<std::array<long, 257>, 4>, 2> counts{};
    {
        BitReader in(data + coded_start, data + coded_end);
        if (!walk_scan(in, scan, dc, ac, [&](bool is_ac, int slot, int symbol, std::uint32_t, int) {
                ++counts[is_ac][slot][symbol];
            }))
            return std::nullopt;
    }

    std::array<std::array<HuffTable, 4>, 2> optimal{};
    std::array<std::array<Encoder, 4>, 2> encoders{};
    for (const ScanComponent& c : scan.components) {
        for (const auto& [kind, slot] : {std::pair{0, c.dc}, std::pair{1, c.ac}}) {
            // Another component already had this slot's table built, from the joint counts.
            if (optimal[kind][slot].defined) continue;
            if (!optimal_table(counts[kind][slot], optimal[kind][slot]) ||
                !make_encoder(optimal[kind][slot], encoders[kind][slot]))
                return std::nullopt;
        }
    }

    std::string out;
    out.reserve(size);
    out.append(jpeg.substr(0, 2));
    for (const Segment& segment : segments) {
        if (segment.marker != 0xC4) {
            out.append(jpeg.substr(segment.start, segment.end - segment.start));
            continue;
        }
        // Starts at 2 for the length field itself; a segment with one table of 12 codes gives 2 +
        // 17 + 12 = 31.
        std::size_t length = 2;
        for (int t : segment.tables) {
            const HuffTable& table = optimal[t >> 2][t & 3];
            if (!table.defined) return std::nullopt;  // a table the scan does not use
            length += 17 + table.count;
        }
        if (length > 0xFFFF) return std::nullopt;
        out.push_back('\xFF');
        out.push_back('\xC4');
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(length & 0xFF));
        // Tables keep the order and grouping of the source segment; only their contents change.
        for (int t : segment.tables) append_table(out, t, optimal[t >> 2][t & 3]);
    }

    BitWriter writer(out);
    // A fresh reader from the first coded byte, so that this walk repeats the counting one symbol
    // for symbol.
    BitReader in(data + coded_start, data + coded_end);
    bool encodable = true;
    if (!walk_scan(in, scan, dc, ac,
                   [&](bool is_ac, int slot, int symbol, std::uint32_t extra, int extra_length) {
                       const Encoder& e = encoders[is_ac][slot];
                       // A symbol without a code would leave a gap in the stream, so the whole
                       // output is given up after the walk.
                       if (e.length[symbol] == 0) encodable = false;
                       // Code and extra bits go out as one value: code 101 with extra bits 01
                       // becomes 10101, length 5. At most 16 + 15 = 31 bits, the limit of put.
                       writer.put(
                           static_cast<std::uint32_t>(e.code[symbol]) << extra_length | extra,
                           e.length[symbol] + extra_length);
                   }) ||
        !encodable)
        return std::nullopt;
    writer.finish();
    // The end-of-picture marker and whatever follows it are copied unchanged.
    out.append(jpeg.substr(coded_end));
    return out;
}

}  // namespace vantorix::imaging
