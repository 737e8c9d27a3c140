// A streaming XML reader: one token at a time (start tag, end tag, text,
// other markup), each with its exact bytes, so a part can be read and
// rewritten without holding it whole. Checks nesting, depth and token size.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantorix::xlsx::detail {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `n` bytes into `buffer`; 0 at the end. Throws vantorix::Error.
    virtual std::size_t read(char* buffer, std::size_t n) = 0;
};

// Reads from a text held in memory.
class StringSource : public ByteSource {
  public:
    explicit StringSource(std::string_view text) : text_(text) {}
    std::size_t read(char* buffer, std::size_t n) override;

  private:
    std::string_view text_;
};

class XmlScanner {
  public:
    enum class Kind { start, end, text, other, eof };

    struct Attribute {
        std::string_view name;   // qualified
        std::string_view value;  // still escaped
    };

    // `part` names the part in error descriptions.
    XmlScanner(ByteSource& source, std::string part);

    // Moves to the next token. Throws vantorix::Error for broken XML.
    Kind next();

    Kind kind() const { return kind_; }
    // The token's bytes, exactly as in the part. Valid until next().
    std::string_view raw() const { return raw_; }
    // Start and end tags: the qualified name, its prefix ("" when none) and
    // its local name.
    std::string_view name() const { return name_; }
    std::string_view prefix() const;
    std::string_view local_name() const;
    // Start tags: whether the tag closes itself (<a/>).
    bool self_closing() const { return self_closing_; }
    // Start and end tags: the element's level (the root is 1). Text: the
    // number of open elements around it.
    int level() const { return level_; }

    // Start tags: the attributes in order.
    const std::vector<Attribute>& attributes();
    // Start tags: the raw value of the attribute with qualified name `name`.
    bool attribute(std::string_view name, std::string_view& value);
    // Start tags: the raw value of the first attribute whose local name is
    // `local` and that carries a prefix (such as r:id).
    bool prefixed_attribute(std::string_view local, std::string_view& value);

    // Text tokens: the character data with references resolved (CDATA
    // sections as they are), appended to `out`.
    void append_text(std::string& out) const;
    bool is_cdata() const { return cdata_; }

    // On the start tag of an element that is not self-closing: when its
    // content holds only elements and text (no comment, CDATA section or
    // processing instruction) and no element of the same name, moves past
    // its end tag in one step, sets raw() to the content and the end tag, and
    // returns true. Otherwise returns false and nothing moves. The skipped
    // content is not checked: use it on parts already read through once.
    bool skip_element();

    [[noreturn]] void fail(const std::string& what) const;
    const std::string& part() const { return part_; }

  private:
    // The bytes read ahead. Grown without clearing: a byte is only looked at
    // after a read has put it there, so a small part touches only the memory
    // it fills.
    class ReadBuffer {
      public:
        char* data() { return bytes_.get(); }
        const char* data() const { return bytes_.get(); }
        std::size_t size() const { return size_; }
        void resize(std::size_t size);

      private:
        std::unique_ptr<char[]> bytes_;
        std::size_t size_ = 0;
    };

    bool fill();  // reads more; false at the end
    bool find_tag_end(std::size_t from, std::size_t& end);

    ByteSource& source_;
    std::string part_;
    ReadBuffer buffer_;
    std::size_t begin_ = 0;  // first unconsumed byte
    std::size_t end_ = 0;    // end of data
    bool at_eof_ = false;
    bool first_ = true;

    Kind kind_ = Kind::eof;
    std::string_view raw_;
    std::string_view name_;
    bool self_closing_ = false;
    bool cdata_ = false;
    int level_ = 0;
    bool attributes_parsed_ = false;
    std::vector<Attribute> attributes_;
    std::vector<std::string> open_;  // names of open elements
    std::string held_;               // a start tag kept while reading on
    bool seen_root_ = false;
};

}  // namespace vantorix::xlsx::detail
