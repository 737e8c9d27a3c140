// Package plumbing: part names, relationships, content types and the small
// XML parts kept as DOMs that preserve everything they do not name.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <unordered_map>
#include <vector>

namespace vantorix::xlsx::detail {

// The namespace of relationships parts; the same in both conformance
// classes.
inline constexpr const char* REL_NS =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// The names a package writes its markup and relationship types with. A
// workbook is either transitional (the schemas.openxmlformats.org names) or
// Strict Open XML (the purl.oclc.org names); what the save adds to it speaks
// the same vocabulary as the parts beside it.
struct Vocabulary {
    const char* spreadsheet;          // SpreadsheetML main namespace
    const char* relationships;        // the namespace of r:id attributes
    const char* drawing_rel;          // relationship type of a sheet's drawing
    const char* image_rel;            // relationship type of a drawing's picture
    const char* spreadsheet_drawing;  // xdr: namespace
    const char* drawing_main;         // a: namespace
};
inline constexpr Vocabulary TRANSITIONAL = {
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image",
    "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
    "http://schemas.openxmlformats.org/drawingml/2006/main",
};
inline constexpr Vocabulary STRICT = {
    "http://purl.oclc.org/ooxml/spreadsheetml/main",
    "http://purl.oclc.org/ooxml/officeDocument/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/drawing",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/image",
    "http://purl.oclc.org/ooxml/drawingml/spreadsheetDrawing",
    "http://purl.oclc.org/ooxml/drawingml/main",
};
inline const Vocabulary& vocabulary(bool strict) {
    return strict ? STRICT : TRANSITIONAL;
}

// The part a relationship target names, from the part `source` that holds
// the relationship ("xl/workbook.xml" + "worksheets/sheet1.xml" gives
// "xl/worksheets/sheet1.xml"; absolute targets start from the package root).
std::string resolve_target(const std::string& source, const std::string& target);
// The target that names `part` from `source` ("../drawings/drawing1.xml").
std::string relative_target(const std::string& source, const std::string& part);
// "xl/worksheets/_rels/sheet1.xml.rels" for "xl/worksheets/sheet1.xml";
// "_rels/.rels" for the package ("").
std::string rels_part_of(const std::string& part);
// The local part of a qualified name ("x:row" gives "row").
std::string_view local_name(std::string_view qualified);
// Whether the relationship type `type` ends in "/" + `kind` (transitional
// and strict types both match).
bool is_rel_type(const std::string& type, const char* kind);

// Parses a whole XML part into `doc` after checking it with the streaming
// reader (depth, nesting). Throws vantorix::Error naming `part`.
void parse_dom(const std::string& bytes, const std::string& part, pugi::xml_document& doc);
// Serialises a DOM without reformatting, with the XML declaration it was
// read with (none when it had none).
std::string serialize_dom(const pugi::xml_document& doc);

// The first child element of `parent` with local name `local`.
pugi::xml_node child_local(pugi::xml_node parent, const char* local);
// The prefix (with its colon, or "") the element `node` is written with.
std::string prefix_of(pugi::xml_node node);
// A prefix bound to `uri` on `node` or its ancestors ("" for the default
// namespace); false when none.
bool find_prefix(pugi::xml_node node, const char* uri, std::string& prefix);
// Whether the element `node` itself is in the namespace `uri`.
bool in_namespace(pugi::xml_node node, const char* uri);

struct Relationship {
    std::string id;
    std::string type;
    std::string target;
    bool external = false;
};

// The relationships of one part, kept as a DOM. Finding one by its id and
// adding one take the same time however many the part holds.
class Relationships {
  public:
    Relationships() = default;
    // Reads `bytes`, the rels part `part`; empty bytes make an empty set.
    void load(const std::string& bytes, const std::string& part);
    std::vector<Relationship> all() const;
    // The first relationship with the id `id`; false when there is none.
    bool find(const std::string& id, Relationship& out) const;
    // Adds a relationship and returns its new unique id.
    std::string add(const std::string& type, const std::string& target);
    std::string serialize() const { return serialize_dom(doc_); }

  private:
    void index();

    pugi::xml_document doc_;
    std::unordered_map<std::string, pugi::xml_node> by_id_;
};

// [Content_Types].xml, kept as a DOM. Looking up a part's type and adding
// an entry take the same time however many entries it holds.
class ContentTypes {
  public:
    void load(const std::string& bytes);
    // Adds a Default for `extension` (case-insensitive) when none exists.
    bool ensure_default(const std::string& extension, const std::string& type);
    // Adds an Override for `part` (without leading slash).
    void add_override(const std::string& part, const std::string& type);
    // The content type of `part`, or "".
    std::string type_of(const std::string& part) const;
    std::string serialize() const { return serialize_dom(doc_); }

  private:
    pugi::xml_document doc_;
    // The first Override of each lower-case part name ("/xl/workbook.xml"),
    // and the first Default of each lower-case extension.
    std::unordered_map<std::string, pugi::xml_node> overrides_;
    std::unordered_map<std::string, pugi::xml_node> defaults_;
};

}  // namespace vantorix::xlsx::detail
