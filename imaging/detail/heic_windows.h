// HEIC pictures (HEIF with HEVC) in the Windows build. libvips' DLL reads
// a HEIF file's header but decodes and encodes only AV1, so HEVC pictures
// are decoded by the libheif and libde265 linked into the program and
// handed to libvips as an image in memory; the rest of the pipeline is the
// same as elsewhere. With no HEVC encoder, their copies are written as JPEG
// (picture_writer.cpp).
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

}  // namespace vantorix::imaging
