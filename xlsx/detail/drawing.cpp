/*
 * Adds picture anchors to a drawing part by splicing text into a serialized XML tree.
 * write_drawing parses the old or a fresh drawing, settles the namespace prefixes and the next
 * shape id, then puts a marker comment where the anchors belong and serializes the tree once. It
 * writes the text before the marker, one AnchorWriter string per picture, and the text after it.
 * Prefixes must be declared before the tree is serialized, since the anchors are plain text that
 * relies on them. New image relationships are added to rels on the way, so rels is complete only
 * when the call returns.
 */
#include "xlsx/detail/drawing.h"

#include <cstring>
#include <map>
#include <unordered_map>

#include "core/error.h"
#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

namespace {

// The prefix bound to `uri` on the drawing's root element; when there is
// none, `wanted` (or `wanted` with a number, if the root binds that name to
// something else) is declared there.
std::string prefix_for(pugi::xml_node root, const char* uri, const std::string& wanted) {
    std::string prefix;
    if (find_prefix(root, uri, prefix)) return prefix;
    std::string name = wanted;
    // If the root already binds "a" to another namespace, "a1" is tried, then "a2", until a free
    // name turns up.
    for (int n = 1; root.attribute(("xmlns:" + name).c_str()); ++n)
        name = wanted + std::to_string(n);
    root.append_attribute(("xmlns:" + name).c_str()) = uri;
    // The colon belongs to the prefix, because AnchorWriter joins prefix and name with nothing
    // between them.
    return name + ":";
}

// The highest shape id in the drawing.
long long max_shape_id(pugi::xml_node root) {
    // Starting at 1 makes 2 the first id given out in a drawing without shapes.
    long long best = 1;
    for (pugi::xml_node n = root.first_child(); n;) {
        // The local name is compared because the drawing may use another prefix than xdr; an id
        // that does not parse is passed over.
        if (n.type() == pugi::node_element && local_name(n.name()) == "cNvPr") {
            long long id = 0;
            if (parse_int(n.attribute("id").value(), id) && id > best) best = id;
        }
        // Depth-first walk without recursion.
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n && !n.next_sibling() && n != root) n = n.parent();
        // Climbing back to the root means that the whole tree has been visited.
        if (!n || n == root) break;
        n = n.next_sibling();
    }
    return best;
}

// An empty drawing part in the names of `names`.
std::string new_drawing_xml(const Vocabulary& names) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n") +
           "<xdr:wsDr xmlns:xdr=\"" + names.spreadsheet_drawing + "\" xmlns:a=\"" +
           names.drawing_main + "\"></xdr:wsDr>";
}

// One picture's anchor as text, with the drawing's prefixes.
struct AnchorWriter {
    std::string x, a, r;

    void element(std::string& s, const std::string& prefix, const char* name, long long value) {
        const std::string v = std::to_string(value);
        s += "<" + prefix + name + ">" + v + "</" + prefix + name + ">";
    }

    std::string anchor(const PicturePlacement& pic, long long id, const std::string& rel_id) {
        // Pixels become EMU here: a width of 100 gives cx = 952500.
        const long long cx = pic.width_px * EMU_PER_PIXEL, cy = pic.height_px * EMU_PER_PIXEL;
        const std::string ids = std::to_string(id);
        std::string s;
        s.reserve(900);
        s += "<" + x + "twoCellAnchor editAs=\"twoCell\">";
        s += "<" + x + "from>";
        // The placement counts from 1 and the anchor from 0, so a picture in B2 is written with
        // col 1 and row 1, in both "from" and "to".
        element(s, x, "col", pic.column - 1);
        element(s, x, "colOff", 0);
        element(s, x, "row", pic.row - 1);
        element(s, x, "rowOff", 0);
        s += "</" + x + "from><" + x + "to>";
        element(s, x, "col", pic.column - 1);
        element(s, x, "colOff", cx);
        element(s, x, "row", pic.row - 1);
        element(s, x, "rowOff", cy);
        s += "</" + x + "to><" + x + "pic><" + x + "nvPicPr><" + x + "cNvPr id=\"" + ids +
             "\" name=\"Picture " + ids + "\"/><" + x + "cNvPicPr><" + a +
             "picLocks noChangeAspect=\"1\"/></" + x + "cNvPicPr></" + x + "nvPicPr>";
        s += "<" + x + "blipFill><" + a + "blip " + r + "embed=\"" + escape_attribute(rel_id) +
             "\"/><" + a + "stretch><" + a + "fillRect/></" + a + "stretch></" + x + "blipFill>";
        s += "<" + x + "spPr><" + a + "xfrm><" + a + "off x=\"0\" y=\"0\"/><" + a + "ext cx=\"" +
             std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/></" + a + "xfrm><" + a +
             "prstGeom prst=\"rect\"><" + a + "avLst/></" + a + "prstGeom></" + x + "spPr></" + x +
             "pic><" + x + "clientData/></" + x + "twoCellAnchor>";
        return s;
    }
};

}  // namespace

void write_drawing(const std::string& text, Relationships& rels, const std::string& drawing_part,
                   const std::vector<PicturePlacement>& pictures,
                   const std::vector<std::string>& media_parts, const Vocabulary& names,
                   OutputFile& out) {
    pugi::xml_document doc;
    parse_dom(text.empty() ? new_drawing_xml(names) : text, drawing_part, doc);
    pugi::xml_node root = doc.document_element();
    // The anchors speak the drawing's own vocabulary.
    const Vocabulary& own = in_namespace(root, STRICT.spreadsheet_drawing)         ? STRICT
                            : in_namespace(root, TRANSITIONAL.spreadsheet_drawing) ? TRANSITIONAL
                                                                                   : names;
    AnchorWriter writer;
    writer.x = prefix_of(root);
    writer.a = prefix_for(root, own.drawing_main, "a");
    writer.r = prefix_for(root, own.relationships, "r");
    long long next_id = max_shape_id(root) + 1;
    std::unordered_map<std::string, std::size_t> media_of_part;
    // Empty entries are left out, and a part listed twice keeps its first index, because emplace
    // does not overwrite.
    for (std::size_t i = 0; i < media_parts.size(); ++i)
        if (!media_parts[i].empty()) media_of_part.emplace(media_parts[i], i);
    std::map<std::size_t, std::string> rel_of_media;
    for (const auto& rel : rels.all()) {
        if (rel.external || !is_rel_type(rel.type, "image")) continue;
        // A relationship target may be relative to the drawing, so it is resolved before the
        // lookup. An image the drawing already links to then keeps its existing id instead of
        // getting a second relationship.
        auto media = media_of_part.find(resolve_target(drawing_part, rel.target));
        if (media != media_of_part.end()) rel_of_media.emplace(media->second, rel.id);
    }
    // The anchors go where a marker stands: before an extension list at the
    // end, if there is one, else last. The rest of the drawing is written
    // around them as it was.
    std::string marker = "vantorix-anchors";
    while (text.find(marker) != std::string::npos) marker += "-";
    pugi::xml_node ext_list = child_local(root, "extLst");
    pugi::xml_node place = ext_list ? root.insert_child_before(pugi::node_comment, ext_list)
                                    : root.append_child(pugi::node_comment);
    place.set_value(marker.c_str());
    const std::string whole = serialize_dom(doc);
    const std::string marker_text = "<!--" + marker + "-->";
    const std::size_t at = whole.find(marker_text);
    if (at == std::string::npos) throw Error("无法写入绘图部件 " + drawing_part);
    out << std::string_view(whole).substr(0, at);
    for (const auto& pic : pictures) {
        auto found = rel_of_media.find(pic.media);
        // The first picture of a medium without a relationship adds one and stores its id in the
        // map, so later pictures of that medium share it. pic.media must be a valid index into
        // media_parts.
        const std::string rel_id =
            found != rel_of_media.end()
                ? found->second
                : rel_of_media[pic.media] = rels.add(
                      own.image_rel, relative_target(drawing_part, media_parts[pic.media]));
        out << writer.anchor(pic, next_id++, rel_id);
    }
    // Skipping the marker's own length keeps the comment out of the written part.
    out << std::string_view(whole).substr(at + marker_text.size());
}

}  // namespace vantorix::xlsx::detail
