/*
 * Cuts a byte stream into XML tokens whose views mostly point straight into one growing read
 * buffer. next() calls fill() until a whole token is there, then moves begin_ past it, so the
 * views last only until the buffer moves again. The names of open elements form a stack, which
 * gives the levels and against which next() checks each end tag. Attributes are split only when
 * asked for. skip_element() goes from a start tag to its end tag by a plain byte search, leaving
 * the same state as if next() had just read that end tag.
 */
#include "xlsx/detail/xml_scanner.h"

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "xlsx/detail/limits.h"
#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

namespace {
// The least free space that fill() offers the source in one read. The constructor starts with room
// for two of these, 512 KiB.
constexpr std::size_t CHUNK = 256 * 1024;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
}  // namespace

// Hands out the front of the view and shortens it, so a used-up text gives 0, the end signal. The
// text itself is not copied and must outlive the source.
std::size_t StringSource::read(char* buffer, std::size_t n) {
    std::size_t k = std::min(n, text_.size());
    std::memcpy(buffer, text_.data(), k);
    text_.remove_prefix(k);
    return k;
}

// The new block is left uninitialised on purpose. On the first call bytes_ is still null, and the
// test of size_ keeps memcpy away from it. Every pointer or view into the old block is dead
// afterwards.
void XmlScanner::ReadBuffer::resize(std::size_t size) {
    std::unique_ptr<char[]> bigger(new char[size]);
    if (size_) std::memcpy(bigger.get(), bytes_.get(), std::min(size, size_));
    bytes_ = std::move(bigger);
    size_ = size;
}

XmlScanner::XmlScanner(ByteSource& source, std::string part)
    : source_(source), part_(std::move(part)) {
    buffer_.resize(CHUNK * 2);
}

void XmlScanner::fail(const std::string& what) const {
    throw Error("XML 内容有误 (" + part_ + "): " + what);
}

// Slides the unconsumed bytes to the front and reads more behind them. Callers must correct saved
// offsets by the old begin_ and fetch data() again: with begin_ 100 and end_ 160, the kept bytes
// move to 0..60 and offset 157 becomes 57.
bool XmlScanner::fill() {
    if (at_eof_) return false;
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (buffer_.size() - end_ < CHUNK) {
        // Consumed bytes are already gone at this point, so what fills the buffer is one stretch
        // still waiting for its end. The limit is tested only before growing, which makes it a
        // bound on memory and not an exact token length.
        if (buffer_.size() >= MAX_XML_TOKEN_BYTES + CHUNK) fail("单个标记或文本过长");
        buffer_.resize(buffer_.size() * 2);
    }
    std::size_t n = source_.read(buffer_.data() + end_, buffer_.size() - end_);
    // The end is remembered, so the source is not asked again once it has returned 0.
    if (n == 0) {
        at_eof_ = true;
        return false;
    }
    end_ += n;
    return true;
}

// Finds the '>' that ends the markup beginning at begin_, scanning from
// `from`. Handles quoted attribute values, comments, CDATA and processing
// instructions.
bool XmlScanner::find_tag_end(std::size_t from, std::size_t& end) {
    const char* b = buffer_.data();
    std::size_t start = begin_;
    std::size_t avail = end_ - start;
    // False means "not decidable yet" here and below: the caller reads more and asks again.
    if (avail < 2) return false;
    char c1 = b[start + 1];
    auto find_seq = [&](const char* seq, std::size_t min_from) -> bool {
        std::size_t len = std::strlen(seq);
        // Starting no earlier than min_from keeps an opening from serving as its own end: in
        // "<!-->" the "-->" at offset 2 shares its dashes with the opening and is not taken.
        std::size_t i = std::max(from, min_from);
        for (; i + len <= end_; ++i)
            if (std::memcmp(b + i, seq, len) == 0) {
                end = i + len;
                return true;
            }
        return false;
    };
    if (c1 == '!') {
        if (avail < 4) return false;
        if (std::memcmp(b + start, "<!--", 4) == 0) return find_seq("-->", start + 4);
        // Nine bytes are needed to tell a CDATA section from a declaration, so nothing is refused
        // before they are there.
        if (avail < 9) return false;
        if (std::memcmp(b + start, "<![CDATA[", 9) == 0) return find_seq("]]>", start + 9);
        fail("不支持 DOCTYPE 声明");
    }
    if (c1 == '?') return find_seq("?>", start + 2);
    // A start or end tag: the first '>' outside quotes. Quick path: the first
    // '>' ends the tag when no single quote comes before it and the double
    // quotes before it pair up.
    const char* from_p = b + start + 1;
    const char* gt = static_cast<const char*>(std::memchr(from_p, '>', end_ - start - 1));
    if (!gt) return false;
    std::size_t span = static_cast<std::size_t>(gt - from_p);
    // With b="1" two quotes come before the '>', so the tag ends there. With b="x>y" only one
    // does, so that '>' lies inside the value and the slow loop decides. A '<' also goes to the
    // slow loop, which accepts it inside quotes only.
    if (!std::memchr(from_p, '\'', span) && !std::memchr(from_p, '<', span)) {
        std::size_t quotes = 0;
        for (const char* q = from_p; (q = static_cast<const char*>(std::memchr(q, '"', gt - q)));
             ++q)
            ++quotes;
        if (quotes % 2 == 0) {
            end = static_cast<std::size_t>(gt - b) + 1;
            return true;
        }
    }
    char quote = 0;
    // Starts at the tag's beginning and not at `from`, because whether a '>' is quoted depends on
    // all the quotes before it and that state is not kept between calls.
    for (std::size_t i = start + 1; i < end_; ++i) {
        char c = b[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            end = i + 1;
            return true;
        } else if (c == '<') {
            fail("标记中出现 '<'");
        }
    }
    return false;
}

XmlScanner::Kind XmlScanner::next() {
    attributes_parsed_ = false;
    attributes_.clear();
    cdata_ = false;
    self_closing_ = false;
    if (first_) {
        first_ = false;
        // A read may return fewer than four bytes, so this repeats until the byte order mark can
        // be judged or the input ends.
        while (end_ - begin_ < 4 && fill()) {
        }
        const unsigned char* u = reinterpret_cast<const unsigned char*>(buffer_.data() + begin_);
        std::size_t avail = end_ - begin_;
        if (avail >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
            begin_ += 3;
        else if (avail >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF)))
            fail("不支持 UTF-16 编码");
    }
    // Running out of bytes is a proper end only between tokens, with no element open and a root
    // already seen.
    if (begin_ == end_ && !fill()) {
        if (!open_.empty()) fail("内容意外结束，缺少 </" + open_.back() + ">");
        if (!seen_root_) fail("没有根元素");
        kind_ = Kind::eof;
        raw_ = {};
        return kind_;
    }
    const char* b = buffer_.data();
    if (b[begin_] == '<') {
        std::size_t end = 0;
        std::size_t scanned = begin_ + 1;
        while (!find_tag_end(scanned, end)) {
            // The last three bytes are searched again because a closing sequence may be split
            // between two reads, such as "--" now and ">" next.
            scanned = end_ > begin_ + 3 ? end_ - 3 : begin_ + 1;
            std::size_t old_begin = begin_;
            if (!fill()) fail("内容意外结束，标记未闭合");
            scanned -= old_begin;  // the data moved to the front
            // fill() may have replaced the block, so the old pointer cannot be used.
            b = buffer_.data();
        }
        raw_ = std::string_view(b + begin_, end - begin_);
        begin_ = end;
        char c1 = raw_.size() > 1 ? raw_[1] : 0;
        if (c1 == '!' && raw_.size() >= 9 && raw_.substr(0, 9) == "<![CDATA[") {
            if (open_.empty()) fail("根元素之外出现 CDATA");
            kind_ = Kind::text;
            cdata_ = true;
            level_ = static_cast<int>(open_.size());
            return kind_;
        }
        if (c1 == '!' || c1 == '?') {
            kind_ = Kind::other;
            level_ = static_cast<int>(open_.size());
            return kind_;
        }
        if (c1 == '/') {
            std::size_t i = 2;
            std::size_t j = raw_.size() - 1;
            while (j > i && is_space(raw_[j - 1])) --j;
            name_ = raw_.substr(i, j - i);
            if (open_.empty() || open_.back() != name_)
                fail("结束标记 </" + std::string(name_) + "> 与开始标记不匹配");
            // Taken before the pop, so an end tag reports the same level as its start tag.
            level_ = static_cast<int>(open_.size());
            open_.pop_back();
            kind_ = Kind::end;
            return kind_;
        }
        std::size_t i = 1;
        while (i < raw_.size() && !is_space(raw_[i]) && raw_[i] != '/' && raw_[i] != '>') ++i;
        name_ = raw_.substr(1, i - 1);
        if (name_.empty()) fail("元素名称为空");
        self_closing_ = raw_.size() >= 2 && raw_[raw_.size() - 2] == '/';
        // An empty stack alone cannot show this, since it is also empty before the root;
        // seen_root_ tells the two apart.
        if (open_.empty() && seen_root_) fail("出现第二个根元素");
        seen_root_ = true;
        level_ = static_cast<int>(open_.size()) + 1;
        if (level_ > MAX_XML_DEPTH) fail("元素嵌套过深");
        // A self-closing element is not pushed, as no end token will follow it. level_ has already
        // counted it.
        if (!self_closing_) open_.emplace_back(name_);
        kind_ = Kind::start;
        return kind_;
    }
    // Character data up to the next '<'.
    std::size_t scanned = begin_;
    const char* lt = nullptr;
    while (true) {
        lt = static_cast<const char*>(std::memchr(buffer_.data() + scanned, '<', end_ - scanned));
        if (lt) break;
        std::size_t old_begin = begin_;
        std::size_t done = end_;
        if (!fill()) break;
        // The bytes before `done` hold no '<', so the search resumes there, shifted like the data:
        // with begin_ 50 and end_ 90 it goes on at 40.
        scanned = done - old_begin;
    }
    b = buffer_.data();
    // Text that runs to the end of input is still returned as a token; the next call then reports
    // the element left open.
    std::size_t stop = lt ? static_cast<std::size_t>(lt - b) : end_;
    raw_ = std::string_view(b + begin_, stop - begin_);
    begin_ = stop;
    level_ = static_cast<int>(open_.size());
    // Outside the root only white space may stand between markup. It is returned as other, so its
    // bytes can still be copied.
    if (open_.empty()) {
        for (char c : raw_)
            if (!is_space(c)) fail("根元素之外出现文本");
        kind_ = Kind::other;
        return kind_;
    }
    kind_ = Kind::text;
    return kind_;
}

bool XmlScanner::skip_element() {
    if (kind_ != Kind::start || self_closing_ || open_.empty()) return false;
    const std::string& name = open_.back();
    std::string end_tag = "</" + name + ">";
    const std::size_t search_limit = 1u << 20;
    std::size_t stop = 0;
    while (true) {
        const char* b = buffer_.data();
        auto found = std::search(b + begin_, b + end_, end_tag.begin(), end_tag.end());
        if (found != b + end_) {
            stop = static_cast<std::size_t>(found - b);
            break;
        }
        // After more than 1 MiB without the end tag this gives up, so a large element is not
        // gathered in memory. Its content is still unconsumed and next() can go through it token
        // by token.
        if (end_ - begin_ > search_limit) return false;
        // Reading more moves the buffer: keep the start tag readable.
        if (held_.data() != raw_.data()) {
            held_.assign(raw_.data(), raw_.size());
            raw_ = held_;
            // Only the old length of name_ is used, as its bytes may be about to move. The
            // attributes are dropped too and will be split again from held_ if asked for.
            name_ = raw_.substr(1, name_.size());
            attributes_.clear();
            attributes_parsed_ = false;
        }
        if (!fill()) return false;
    }
    std::string_view content(buffer_.data() + begin_, stop - begin_);
    // Inside such markup the end tag just found could be mere text, so the match proves nothing.
    if (content.find("<!") != std::string_view::npos ||
        content.find("<?") != std::string_view::npos)
        return false;
    for (std::size_t at = content.find('<'); at != std::string_view::npos;
         at = content.find('<', at + 1)) {
        std::string_view rest = content.substr(at + 1);
        // A nested element of the same name would own the first end tag. The character after the
        // name decides: for "c", a tag "c r=..." counts but "col" does not.
        if (rest.size() > name.size() && rest.compare(0, name.size(), name) == 0) {
            char after = rest[name.size()];
            if (after == ' ' || after == '>' || after == '/' || after == '\t' || after == '\n' ||
                after == '\r')
                return false;
        }
    }
    raw_ = std::string_view(buffer_.data() + begin_, stop + end_tag.size() - begin_);
    begin_ = stop + end_tag.size();
    // Cut from the end tag within raw_, past its "</", because `name` refers to the string that
    // pop_back() destroys.
    name_ = std::string_view(raw_).substr(raw_.size() - end_tag.size() + 2, name.size());
    level_ = static_cast<int>(open_.size());
    open_.pop_back();
    kind_ = Kind::end;
    attributes_.clear();
    attributes_parsed_ = false;
    return true;
}

std::string_view XmlScanner::prefix() const {
    std::size_t colon = name_.find(':');
    return colon == std::string_view::npos ? std::string_view() : name_.substr(0, colon);
}

std::string_view XmlScanner::local_name() const {
    std::size_t colon = name_.find(':');
    return colon == std::string_view::npos ? name_ : name_.substr(colon + 1);
}

const std::vector<XmlScanner::Attribute>& XmlScanner::attributes() {
    // A flag and not an emptiness test, so a tag without attributes is not split again on each
    // call.
    if (attributes_parsed_) return attributes_;
    attributes_parsed_ = true;
    std::string_view s = raw_;
    // Skips '<' and the name; `stop` leaves out the closing '>' or "/>". The views taken here live
    // as long as raw_ does.
    std::size_t i = 1 + name_.size();
    std::size_t stop = s.size() - (self_closing_ ? 2 : 1);
    while (true) {
        while (i < stop && is_space(s[i])) ++i;
        if (i >= stop) break;
        std::size_t name_begin = i;
        while (i < stop && !is_space(s[i]) && s[i] != '=') ++i;
        std::string_view name = s.substr(name_begin, i - name_begin);
        while (i < stop && is_space(s[i])) ++i;
        if (i >= stop || s[i] != '=' || name.empty()) fail("属性格式错误");
        ++i;
        while (i < stop && is_space(s[i])) ++i;
        if (i >= stop || (s[i] != '"' && s[i] != '\'')) fail("属性值缺少引号");
        char quote = s[i++];
        std::size_t value_begin = i;
        while (i < stop && s[i] != quote) ++i;
        if (i >= stop) fail("属性值未闭合");
        attributes_.push_back({name, s.substr(value_begin, i - value_begin)});
        ++i;
    }
    return attributes_;
}

// Scans in document order and returns the first match; `value` is left alone when there is none.
bool XmlScanner::attribute(std::string_view name, std::string_view& value) {
    for (const auto& a : attributes())
        if (a.name == name) {
            value = a.value;
            return true;
        }
    return false;
}

bool XmlScanner::prefixed_attribute(std::string_view local, std::string_view& value) {
    for (const auto& a : attributes()) {
        std::size_t colon = a.name.find(':');
        // Declarations such as xmlns:r are passed over, or asking for "r" would return a
        // namespace. Any other prefix is accepted without looking up what it is bound to.
        if (colon != std::string_view::npos && a.name.substr(colon + 1) == local &&
            a.name.substr(0, colon) != "xmlns") {
            value = a.value;
            return true;
        }
    }
    return false;
}

void XmlScanner::append_text(std::string& out) const {
    // The opening "<![CDATA[" takes 9 bytes and the closing "]]>" 3, hence 12 in all: a token of
    // 15 bytes holds 3 bytes of text.
    if (cdata_)
        out.append(raw_.substr(9, raw_.size() - 12));
    else
        append_unescaped(raw_, out);
}

}  // namespace vantorix::xlsx::detail
