// Choosing the file name under which a link cell's picture is stored.
#pragma once

#include <string>

#include "job/job_names.h"
#include "job/job_types.h"
#include "xlsx/sheet.h"

namespace vantorix::job {

// The file name (without folder) for the picture of `cell` in `ws`.
// Default mode: "{row}_{column letters}_{sheet_name}{ext}". Custom mode
// (`params.use_custom_rename` with a non-empty `rename_column`): the text of
// the reference cell in the same row, cleaned of the characters <>:"/\|?*,
// trimmed, followed by "_{n+1}" when n entries of `downloaded_images_dir`
// already begin with it; a failure there is logged and falls back to the
// default name. When the name is taken ("names" says so; without it, when
// anything holds it in `downloaded_images_dir`), "_{milliseconds}" is
// inserted before the extension, counting on from that time until the name
// is free. Never throws.
//
// Parts that come from outside (the sheet title, the extension, the cell
// text) give names that every supported system takes: path separators,
// < > " | ? * and control characters become "_", as does each ill-formed
// part of their UTF-8 (so that every name is UTF-8), trailing dots and
// blanks; a name of dots alone and the reserved device names of Windows are
// not used as is. Base names longer than 190 bytes and extensions longer
// than 24 are cut at a character boundary, so that the name and what later
// steps add to it stay within a file system's 255-byte limit.
std::string generate_filename(xlsx::Sheet& ws, const xlsx::Cell& cell, const std::string& ext,
                              const std::string& downloaded_images_dir,
                              const std::string& sheet_name, const JobParams& params,
                              const JobNames* names = nullptr);

// The extension that generate_filename gives a name for `ext`.
std::string name_extension(const std::string& ext);

// Whether every name generate_filename makes for `ext` ends with
// name_extension(ext), whatever comes before it: true unless that is empty,
// a lone dot, or ends with a dot or a blank.
bool name_keeps_extension(const std::string& ext);

// The text form of a reference value used as a base name: text as it is, a
// formula as its formula text, whole numbers in decimal, other numbers in the
// shortest form, True/False, date-times as "2024-01-31 08:30:00".
std::string value_text(const xlsx::CellValue& value);

}  // namespace vantorix::job
