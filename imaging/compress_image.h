// Turning a downloaded picture into the smaller copy that goes into the
// workbook.
#pragma once

#include <string>

namespace vantorix::imaging {

// Why compress_image made no copy.
enum class CompressionFailure {
    none,             // the copy was written
    missing,          // no file at the source path
    empty,            // the source file holds no bytes
    unreadable,       // the source's size or header cannot be read, or its format is not handled
    too_many_pixels,  // more than MAX_IMAGE_PIXELS pixels, or a side that is not positive
    resize_failed,    // the fitted size has a side of 0 pixels, or the shrinking was refused
    write_failed,     // the copy could not be made: its pixels could not be decoded (a picture
                      // cut short) or encoded, or the file not written
    name_taken,       // something holds the copy's name; it was left as it was
};

struct CompressionResult {
    bool success = false;  // the same as failure == CompressionFailure::none
    // The file written: the wanted output path with the extension of the
    // format written (".jpg" for an AVIF or WebP source and for any picture
    // written as JPEG; the source's repaired extension where the wanted one
    // names another format). Empty on failure.
    std::string output_path;
    // The source file's current path, after any extension repair.
    std::string image_path;
    CompressionFailure failure = CompressionFailure::none;
};

// Repairs the extension of the picture at `image_path`, then writes its copy
// to `output_path` (creating the folder), under an extension that names the
// format written (see CompressionResult::output_path): AVIF becomes JPEG;
// anything else is turned to stand as its orientation tag asks, shrunk
// to fit when larger than MAX_WIDTH × MAX_HEIGHT (as shown) with a Lanczos-3
// filter, and written by format (JPEG at JPEG_QUALITY, PNG at
// PNG_COMPRESS_LEVEL, WebP as JPEG over white, other formats in their own
// kind). Every step is logged. Pictures are compressed one at a time: calls
// from several threads wait for each other. Failures are logged and reported in the
// result with their kind, except in the AVIF conversion, whose failures are
// thrown as vantorix::Error.
CompressionResult compress_image(const std::string& image_path, const std::string& output_path);

// compress_image, side by side with other calls of this function (never
// with compress_image). The same steps, records and bytes; but the image
// library's own messages cannot be told apart between the pictures made at
// the same time, so they are dropped, and its failure texts may mix.
// `told_apart` is true when the copy was made and no such message came
// while it was made: only then is the result what compress_image gives.
// Otherwise the copy and any extension repair are to be undone and the
// picture compressed again with compress_image.
CompressionResult compress_image_alongside(const std::string& image_path,
                                           const std::string& output_path, bool& told_apart);

}  // namespace vantorix::imaging
