// HEIC pictures (HEIF with HEVC) in the Windows build. libvips' DLL reads
// a HEIF file's header but decodes and encodes only AV1, so HEVC pictures
// are decoded by the libheif and libde265 linked into the program and
// handed to libvips as an image in memory; the rest of the pipeline is the
// same as elsewhere. Their HEIF copies are encoded by the same libheif with
// x265, as libvips' heifsave encodes them on Linux.
#pragma once

#include <vips/vips8>

#include <string>

namespace vantorix::imaging {

// Whether `opened`, as libvips opened it, is a HEVC-coded HEIF picture,
// whose pixels libvips cannot decode.
bool needs_own_heic_decoder(const vips::VImage& opened);

// The primary image of the HEIF file at `path`, as libvips' HEIF loader
// gives it on Linux: its transformations applied and no orientation tag;
// 8-bit sRGB, or 16-bit RGB (RGB16) for deeper pictures; with an alpha band
// when it has one. Throws vantorix::Error.
vips::VImage load_heic(const std::string& path);

// The same for a file's bytes; `path` names it in errors.
vips::VImage load_heic_in_memory(const std::string& bytes, const std::string& path);

// Writes `image` to `path` as libvips' heifsave writes it with only "strip"
// set: readied as heifsave readies it (RGB or RGBA, 8 or 16 bits a sample),
// then 8-bit HEVC, or 12-bit for RGB16 and GREY16 pictures, at quality 50
// with 4:2:0 chroma and no metadata. Throws vantorix::Error.
void save_heic(const vips::VImage& image, const std::string& path);

}  // namespace vantorix::imaging
