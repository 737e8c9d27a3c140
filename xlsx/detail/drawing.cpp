#include "xlsx/detail/drawing.h"

#include <cstring>
#include <map>

#include "xlsx/detail/xml_text.h"

namespace vantorix::xlsx::detail {

namespace {

const char* XDR_NS = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";
const char* A_NS = "http://schemas.openxmlformats.org/drawingml/2006/main";

// The prefix for `uri` in the drawing, declaring `wanted` on `anchor` when the
// drawing does not bind the namespace yet.
std::string prefix_for(pugi::xml_node root, pugi::xml_node anchor, const char* uri,
                       const char* wanted) {
    std::string prefix;
    if (find_prefix(root, uri, prefix)) return prefix;
    anchor.append_attribute((std::string("xmlns:") + wanted).c_str()) = uri;
    return std::string(wanted) + ":";
}

pugi::xml_node add(pugi::xml_node parent, const std::string& name) {
    return parent.append_child(name.c_str());
}

void add_text(pugi::xml_node parent, const std::string& name, long long value) {
    add(parent, name).text().set(std::to_string(value).c_str());
}

// The highest shape id in the drawing.
long long max_shape_id(pugi::xml_node root) {
    long long best = 1;
    for (pugi::xml_node n = root.first_child(); n;) {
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
        if (!n || n == root) break;
        n = n.next_sibling();
    }
    return best;
}

}  // namespace

std::string new_drawing_xml() {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n") +
           "<xdr:wsDr xmlns:xdr=\"" + XDR_NS + "\" xmlns:a=\"" + A_NS + "\"></xdr:wsDr>";
}

void add_anchors(pugi::xml_document& doc, Relationships& rels, const std::string& drawing_part,
                 const std::vector<PicturePlacement>& pictures,
                 const std::vector<std::string>& media_parts) {
    pugi::xml_node root = doc.document_element();
    std::string x = prefix_of(root);
    long long next_id = max_shape_id(root) + 1;
    std::map<std::size_t, std::string> rel_of_media;
    for (const auto& rel : rels.all())
        for (std::size_t i = 0; i < media_parts.size(); ++i)
            if (!rel.external && is_rel_type(rel.type, "image") &&
                resolve_target(drawing_part, rel.target) == media_parts[i])
                rel_of_media.emplace(i, rel.id);
    // Anchors go before an extension list at the end, if there is one.
    pugi::xml_node ext_list = child_local(root, "extLst");
    for (const auto& pic : pictures) {
        auto found = rel_of_media.find(pic.media);
        std::string rel_id =
            found != rel_of_media.end()
                ? found->second
                : rel_of_media[pic.media] =
                      rels.add(REL_IMAGE, relative_target(drawing_part, media_parts[pic.media]));
        long long cx = pic.width_px * EMU_PER_PIXEL, cy = pic.height_px * EMU_PER_PIXEL;
        pugi::xml_node anchor =
            ext_list ? root.insert_child_before((x + "twoCellAnchor").c_str(), ext_list)
                     : add(root, x + "twoCellAnchor");
        anchor.append_attribute("editAs") = "twoCell";
        std::string a = prefix_for(root, anchor, A_NS, "a");
        std::string r = prefix_for(root, anchor, DOC_REL_NS, "r");
        pugi::xml_node from = add(anchor, x + "from");
        add_text(from, x + "col", pic.column - 1);
        add_text(from, x + "colOff", 0);
        add_text(from, x + "row", pic.row - 1);
        add_text(from, x + "rowOff", 0);
        pugi::xml_node to = add(anchor, x + "to");
        add_text(to, x + "col", pic.column - 1);
        add_text(to, x + "colOff", cx);
        add_text(to, x + "row", pic.row - 1);
        add_text(to, x + "rowOff", cy);
        pugi::xml_node shape = add(anchor, x + "pic");
        pugi::xml_node nv = add(shape, x + "nvPicPr");
        pugi::xml_node c_nv_pr = add(nv, x + "cNvPr");
        std::string id = std::to_string(next_id++);
        c_nv_pr.append_attribute("id") = id.c_str();
        c_nv_pr.append_attribute("name") = ("Picture " + id).c_str();
        pugi::xml_node locks = add(add(nv, x + "cNvPicPr"), a + "picLocks");
        locks.append_attribute("noChangeAspect") = "1";
        pugi::xml_node fill = add(shape, x + "blipFill");
        pugi::xml_node blip = add(fill, a + "blip");
        blip.append_attribute((r + "embed").c_str()) = rel_id.c_str();
        add(add(fill, a + "stretch"), a + "fillRect");
        pugi::xml_node sp_pr = add(shape, x + "spPr");
        pugi::xml_node xfrm = add(sp_pr, a + "xfrm");
        pugi::xml_node off = add(xfrm, a + "off");
        off.append_attribute("x") = "0";
        off.append_attribute("y") = "0";
        pugi::xml_node ext = add(xfrm, a + "ext");
        ext.append_attribute("cx") = std::to_string(cx).c_str();
        ext.append_attribute("cy") = std::to_string(cy).c_str();
        pugi::xml_node geom = add(sp_pr, a + "prstGeom");
        geom.append_attribute("prst") = "rect";
        add(geom, a + "avLst");
        add(anchor, x + "clientData");
    }
}

}  // namespace vantorix::xlsx::detail
