// The picture formats the program knows by their first bytes: one table of
// each format's signature, the extension its files take and its name.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace vantorix::picture {

enum class Format { jpeg, png, gif, webp, avif, bmp };

struct Signature {
    Format format;
    const char* name;       // as log lines name it: "JPEG", "PNG", "GIF", "WEBP", "AVIF", "BMP"
    const char* extension;  // ".jpg", ".png", ".gif", ".webp", ".avif", ".bmp"
    const char* subtype;    // its media type after "image/": "jpeg", "png", ... "bmp"
};

// How far into a file the WebP and AVIF signatures look: "WEBP", "ftyp" and
// "avif" count only within the first 16 bytes.
inline constexpr std::size_t SIGNATURE_BYTES = 16;

// How much of a signature must be there.
enum class Match {
    // The whole signature. JPEG: FF D8 FF. PNG: its eight bytes. GIF: "GIF87a"
    // or "GIF89a". WebP: "RIFF", and "WEBP" within the first 16 bytes. AVIF:
    // within the first 16 bytes either "ftypavif", or "ftyp" and "avif" after
    // three zero bytes at the start. BMP: "BM", at least 26 bytes, and a DIB
    // header size (the 16-bit number at byte 14) of 12, 40, 52, 56, 64, 108
    // or 124, which tells a bitmap from text that begins "BM".
    whole,
    // WebP and BMP by their first marker alone: any "RIFF" file counts as
    // WebP, any "BM" file as BMP. The other formats as with `whole`.
    leading_marker,
};

// The first format of `accepted` whose signature begins `head` (a file's
// first bytes), tried in the order JPEG, PNG, GIF, WebP, AVIF, BMP; none when
// no accepted format matches.
std::optional<Signature> identify(std::string_view head, std::initializer_list<Format> accepted,
                                  Match match = Match::whole);

}  // namespace vantorix::picture
