// Pictures anchored in a sheet's drawing part.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "xlsx/detail/opc.h"
#include "xlsx/detail/package.h"

namespace vantorix::xlsx::detail {

inline constexpr long long EMU_PER_PIXEL = 9525;

// An empty drawing part.
std::string new_drawing_xml();

// Appends one two-cell anchor per picture to the drawing `doc` (the part
// `drawing_part`), each moving and sizing with its cell: the top-left corner
// at the cell's top-left corner, the end point inside the same cell at the
// display size. Image relationships go into `rels`, one per distinct media
// part; `media_parts[i]` names the part that holds media i.
void add_anchors(pugi::xml_document& doc, Relationships& rels, const std::string& drawing_part,
                 const std::vector<PicturePlacement>& pictures,
                 const std::vector<std::string>& media_parts);

}  // namespace vantorix::xlsx::detail
