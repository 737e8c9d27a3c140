/*
 * Translates between part names and relationship targets, and keeps relationships and content
 * types as editable DOMs. parse_dom fills a document, the two classes index its elements in hash
 * maps, and serialize_dom writes it out again. The maps hold pugixml handles that point into the
 * document, so replacing the document makes them stale, and whatever adds an element must also add
 * its map entry. Both classes need load before anything is added, since new elements hang from the
 * root that load provides.
 */
#include "xlsx/detail/opc.h"

#include <cctype>
#include <cstring>
#include <sstream>

#include "core/error.h"
#include "core/text.h"
#include "xlsx/detail/xml_scanner.h"

namespace vantorix::xlsx::detail {

namespace {

std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must be there; a percent sign without them is copied as ordinary text.
        if (text[i] == '%' && i + 2 < text.size() &&
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string directory_of(const std::string& part) {
    std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash);
}

}  // namespace

// Starts from the directory of source unless the target begins with a slash, then applies the
// target's segments one by one. From xl/worksheets/sheet1.xml, ../drawings/drawing1.xml starts
// with xl and worksheets, drops worksheets and ends as xl/drawings/drawing1.xml.
std::string resolve_target(const std::string& source, const std::string& target) {
    std::string t = percent_decoded(target);
    std::size_t cut = t.find_first_of("#?");
    if (cut != std::string::npos) t.erase(cut);
    std::vector<std::string> parts;
    if (t.empty() || (t[0] != '/' && t[0] != '\\')) parts = split_path(directory_of(source));
    for (const auto& p : split_path(t)) {
        if (p == ".") continue;
        if (p == "..") {
            // A target that climbs above the package root stays at the root.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(p);
    }
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

std::string relative_target(const std::string& source, const std::string& part) {
    auto from = split_path(directory_of(source));
    auto to = split_path(part);
    // Counts the leading directories both paths share; the last segment of part is kept out of the
    // count so that the result still names a file. From xl/worksheets/sheet1.xml to
    // xl/drawings/drawing1.xml one is shared, which gives one ../ and then drawings/drawing1.xml.
    std::size_t common = 0;
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
    std::string out;
    for (std::size_t i = common; i < from.size(); ++i) out += "../";
    for (std::size_t i = common; i < to.size(); ++i) {
        out += to[i];
        if (i + 1 < to.size()) out += '/';
    }
    return out;
}

std::string rels_part_of(const std::string& part) {
    if (part.empty()) return "_rels/.rels";
    std::string dir = directory_of(part);
    // The extra 1 skips the slash after the directory; a part at the root has neither.
    std::string file = part.substr(dir.empty() ? 0 : dir.size() + 1);
    return (dir.empty() ? std::string() : dir + "/") + "_rels/" + file + ".rels";
}

// The result is a view into the argument and must not outlive its characters.
std::string_view local_name(std::string_view qualified) {
    std::size_t colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

bool is_rel_type(const std::string& type, const char* kind) {
    std::size_t n = std::strlen(kind);
    // The length test guarantees a character before the suffix, and that character must be a
    // slash: otherwise a kind would also match a longer last segment that merely ends in it.
    return type.size() > n && type.compare(type.size() - n, n, kind) == 0 &&
           type[type.size() - n - 1] == '/';
}

// Runs the scanner over the whole part before building the DOM. The loop discards what next
// returns, so only an exception from the scanner can reject a part at that stage.
void parse_dom(const std::string& bytes, const std::string& part, pugi::xml_document& doc) {
    StringSource source(bytes);
    XmlScanner check(source, part);
    while (check.next() != XmlScanner::Kind::eof) {
    }
    // The flags keep CDATA, comments, processing instructions, the declaration and whitespace-only
    // text as nodes, so that serialize_dom can write them back. pugixml copies the buffer, so
    // bytes need not outlive the call.
    auto result = doc.load_buffer(bytes.data(), bytes.size(),
                                  pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                      pugi::parse_declaration | pugi::parse_ws_pcdata |
                                      pugi::parse_comments | pugi::parse_pi,
                                  pugi::encoding_utf8);
    if (!result)
        throw Error("XML 内容有误 (" + part + "): " + result.description() + "，位置 " +
                    std::to_string(result.offset));
}

std::string serialize_dom(const pugi::xml_document& doc) {
    std::ostringstream out;
    // The no-declaration flag only stops pugixml from adding a default declaration; one held as a
    // node in the DOM is still written.
    doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

// Looks at direct children only. The empty handle returned when nothing matches tests false, and a
// null parent gives the same result.
pugi::xml_node child_local(pugi::xml_node parent, const char* local) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c.name()) == local) return c;
    return {};
}

std::string prefix_of(pugi::xml_node node) {
    std::string_view name = node.name();
    std::size_t colon = name.find(':');
    // The colon stays in the prefix, so callers can put a local name straight after it: x: and
    // Default make x:Default.
    return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

bool find_prefix(pugi::xml_node node, const char* uri, std::string& prefix) {
    // Goes outwards from node to the root element and ends at the document node; prefix is left
    // untouched when nothing matches.
    for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            std::string_view name = a.name();
            if (std::strcmp(a.value(), uri) != 0) continue;
            if (name == "xmlns") {
                prefix.clear();
                return true;
            }
            if (name.substr(0, 6) == "xmlns:") {
                prefix = std::string(name.substr(6)) + ":";
                return true;
            }
        }
    }
    return false;
}

bool in_namespace(pugi::xml_node node, const char* uri) {
    std::string prefix;
    return find_prefix(node, uri, prefix) && prefix == prefix_of(node);
}

namespace {

bool is_relationship(pugi::xml_node node) {
    return node.type() == pugi::node_element && local_name(node.name()) == "Relationship";
}

// A missing attribute reads as an empty string, so a relationship without TargetMode counts as
// internal.
Relationship relationship_of(pugi::xml_node r) {
    Relationship rel;
    rel.id = r.attribute("Id").value();
    rel.type = r.attribute("Type").value();
    rel.target = r.attribute("Target").value();
    rel.external = std::strcmp(r.attribute("TargetMode").value(), "External") == 0;
    return rel;
}

}  // namespace

void Relationships::index() {
    by_id_.clear();
    // emplace keeps the first entry of a repeated id, which is the one find returns; all still
    // lists both.
    for (pugi::xml_node r : doc_.document_element().children())
        if (is_relationship(r)) by_id_.emplace(r.attribute("Id").value(), r);
}

void Relationships::load(const std::string& bytes, const std::string& part) {
    // Cleared first because the handles point into the document that is about to be replaced.
    by_id_.clear();
    // Builds a document with a declaration and a bare root, so that add has something to append
    // to. There is nothing to index yet.
    if (bytes.empty()) {
        doc_.reset();
        auto decl = doc_.append_child(pugi::node_declaration);
        decl.append_attribute("version") = "1.0";
        decl.append_attribute("encoding") = "UTF-8";
        decl.append_attribute("standalone") = "yes";
        doc_.append_child("Relationships").append_attribute("xmlns") = REL_NS;
        return;
    }
    parse_dom(bytes, part, doc_);
    if (local_name(doc_.document_element().name()) != "Relationships")
        throw Error("关系部件格式有误: " + part);
    index();
}

std::vector<Relationship> Relationships::all() const {
    std::vector<Relationship> out;
    for (pugi::xml_node r : doc_.document_element().children())
        if (is_relationship(r)) out.push_back(relationship_of(r));
    return out;
}

bool Relationships::find(const std::string& id, Relationship& out) const {
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return false;
    out = relationship_of(it->second);
    return true;
}

std::string Relationships::add(const std::string& type, const std::string& target) {
    std::string id;
    // Starts just past the number of known ids and goes up until one is free: with rId1 and rId3
    // present it tries rId3, then returns rId4.
    for (std::size_t n = by_id_.size() + 1;; ++n) {
        id = "rId" + std::to_string(n);
        if (!by_id_.count(id)) break;
    }
    pugi::xml_node root = doc_.document_element();
    // Borrowing the root's prefix puts the new element in the root's namespace.
    std::string element = prefix_of(root) + "Relationship";
    pugi::xml_node r = root.append_child(element.c_str());
    r.append_attribute("Id") = id.c_str();
    r.append_attribute("Type") = type.c_str();
    r.append_attribute("Target") = target.c_str();
    by_id_.emplace(id, r);
    return id;
}

void ContentTypes::load(const std::string& bytes) {
    parse_dom(bytes, "[Content_Types].xml", doc_);
    if (local_name(doc_.document_element().name()) != "Types")
        throw Error("工作簿的 [Content_Types].xml 格式有误");
    // Keys are lower-cased here and in each lookup, so part names and extensions match regardless
    // of ASCII case.
    overrides_.clear();
    defaults_.clear();
    for (pugi::xml_node d : doc_.document_element().children()) {
        if (local_name(d.name()) == "Override")
            overrides_.emplace(text::ascii_lower(d.attribute("PartName").value()), d);
        else if (local_name(d.name()) == "Default")
            defaults_.emplace(text::ascii_lower(d.attribute("Extension").value()), d);
    }
}

// Returns true only when it added an entry. The lower-case key serves the lookup alone; the
// attribute keeps the caller's spelling.
bool ContentTypes::ensure_default(const std::string& extension, const std::string& type) {
    std::string key = text::ascii_lower(extension);
    if (defaults_.count(key)) return false;
    pugi::xml_node root = doc_.document_element();
    std::string element = prefix_of(root) + "Default";
    // Defaults go before the overrides, as producers write them.
    pugi::xml_node first_override;
    for (pugi::xml_node d : root.children())
        if (local_name(d.name()) == "Override") {
            first_override = d;
            break;
        }
    pugi::xml_node node = first_override ? root.insert_child_before(element.c_str(), first_override)
                                         : root.append_child(element.c_str());
    node.append_attribute("Extension") = extension.c_str();
    node.append_attribute("ContentType") = type.c_str();
    defaults_.emplace(std::move(key), node);
    return true;
}

// Meant for a part that has no Override yet: the element is appended without a check, while the
// map keeps the first entry for a name.
void ContentTypes::add_override(const std::string& part, const std::string& type) {
    pugi::xml_node root = doc_.document_element();
    std::string element = prefix_of(root) + "Override";
    pugi::xml_node node = root.append_child(element.c_str());
    std::string name = "/" + part;
    node.append_attribute("PartName") = name.c_str();
    node.append_attribute("ContentType") = type.c_str();
    overrides_.emplace(text::ascii_lower(name), node);
}

// An Override for the exact part wins over the Default of its extension. Without an Override,
// xl/media/image1.PNG is looked up as png.
std::string ContentTypes::type_of(const std::string& part) const {
    auto over = overrides_.find(text::ascii_lower("/" + part));
    if (over != overrides_.end()) return over->second.attribute("ContentType").value();
    std::size_t dot = part.rfind('.');
    std::string ext =
        dot == std::string::npos ? std::string() : text::ascii_lower(part.substr(dot + 1));
    auto by_default = defaults_.find(ext);
    if (by_default != defaults_.end()) return by_default->second.attribute("ContentType").value();
    return {};
}

}  // namespace vantorix::xlsx::detail
