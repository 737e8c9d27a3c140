// Pictures anchored in a sheet's drawing part.
#pragma once

#include <string>
#include <vector>

#include "xlsx/detail/opc.h"
#include "xlsx/detail/output_file.h"
#include "xlsx/detail/package.h"

namespace vantorix::xlsx::detail {

inline constexpr long long EMU_PER_PIXEL = 9525;

// Writes to `out` the drawing part `drawing_part` whose text is `text` (empty
// for a new part) with one two-cell anchor appended per picture, each moving
// and sizing with its cell: the top-left corner at the cell's top-left
// corner, the end point inside the same cell at the display size. Image
// relationships go into `rels`, one per distinct media part;
// `media_parts[i]` names the part that holds media i. An existing drawing
// gets its anchors in its own vocabulary (transitional or Strict); a new one
// is made in `names`. The anchors are written one at a time, never held
// together in memory.
void write_drawing(const std::string& text, Relationships& rels, const std::string& drawing_part,
                   const std::vector<PicturePlacement>& pictures,
                   const std::vector<std::string>& media_parts, const Vocabulary& names,
                   OutputFile& out);

}  // namespace vantorix::xlsx::detail
