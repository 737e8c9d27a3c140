// Settling, at a link cell's turn, the work done ahead for it: its files
// take their real names, and its held log records are written with those
// names in them, so that the job's files, lines and records are those of
// the same steps done at the turn.
#pragma once

#include <optional>
#include <string>

#include "fetch/download_image.h"
#include "imaging/compress_image.h"
#include "job/read_ahead.h"

namespace vantorix::job {

// Writes the address check's records and throws its failure, if any;
// otherwise whether the address is a picture.
bool settle_check(const AheadLink& link);

// Whether the download made ahead (link.downloaded) can stand for the one
// download_image would make at `planned_path`: the path ends with the
// stand-in's extension. A name of dots alone with "_{milliseconds}" put in
// does not (its extension is gone); that cell is downloaded at its turn.
bool download_fits(const AheadLink& link, const std::string& planned_path);

// The download made ahead (link.downloaded), as download_image would have
// made it at `planned_path`: the picture, or the part of it that arrived, or
// the dump of a body that is no picture, is moved to its real name. Where
// that name is taken the outcome is that of download_image meeting the
// taken name. Throws vantorix::Error when a file cannot be moved.
fetch::DownloadResult settle_download(AheadLink& link, const std::string& planned_path);

// The compression made ahead, as compress_image would have made it from
// `image_path` (where settle_download put the picture) to `output_path`;
// nothing when it was not made ahead, when a name it takes is taken now, or
// when the real names do not split at their extension as the stand-ins do
// (a name whose stem is dots alone, "...jpg", has no extension to the
// compression, which then appends one): the picture is then compressed at
// the turn. Throws vantorix::Error when a file cannot be moved.
std::optional<imaging::CompressionResult> settle_compression(AheadLink& link,
                                                             const std::string& image_path,
                                                             const std::string& output_path);

}  // namespace vantorix::job
