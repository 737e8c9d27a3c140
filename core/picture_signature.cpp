/*
 * Recognises a picture format from the first bytes of its data. identify() goes through a fixed
 * table in order, passes over formats the caller does not accept, and returns the signature of the
 * first entry whose check succeeds. The match mode changes the result only for WEBP and BMP, whose
 * leading marker alone says little.
 */
#include "core/picture_signature.h"

#include <algorithm>

namespace vantorix::picture {

namespace {

using namespace std::string_view_literals;

// substr() clips at the end, so a head shorter than the prefix compares unequal.
bool begins(std::string_view head, std::string_view prefix) {
    return head.substr(0, prefix.size()) == prefix;
}

bool within_signature_bytes(std::string_view head, std::string_view part) {
    return head.substr(0, SIGNATURE_BYTES).find(part) != std::string_view::npos;
}

bool is_jpeg(std::string_view head, Match) {
    return begins(head, "\xFF\xD8\xFF"sv);
}

bool is_png(std::string_view head, Match) {
    return begins(head, "\x89PNG\r\n\x1A\n"sv);
}

bool is_gif(std::string_view head, Match) {
    return begins(head, "GIF87a"sv) || begins(head, "GIF89a"sv);
}

bool is_webp(std::string_view head, Match match) {
    if (!begins(head, "RIFF"sv)) return false;
    // RIFF also opens other containers, WAV among them, so the stricter mode wants "WEBP" as well.
    return match == Match::leading_marker || within_signature_bytes(head, "WEBP"sv);
}

bool is_avif(std::string_view head, Match) {
    // The sv suffix keeps the three zero bytes; as a plain C string the prefix would be empty and
    // match everything. This branch also finds "avif" listed after another brand.
    return (begins(head, "\0\0\0"sv) && within_signature_bytes(head, "ftyp"sv) &&
            within_signature_bytes(head, "avif"sv)) ||
           within_signature_bytes(head, "ftypavif"sv);
}

bool is_bmp(std::string_view head, Match match) {
    if (!begins(head, "BM"sv)) return false;
    if (match == Match::leading_marker) return true;
    if (head.size() < 26) return false;
    // Low 16 bits of the little-endian DIB header size: bytes 0x28 0x00 give 40. The 26 bytes
    // asked for above are the 14-byte file header plus the smallest DIB header, 12.
    const unsigned dib = static_cast<unsigned char>(head[14]) | static_cast<unsigned char>(head[15])
                                                                    << 8;
    return dib == 12 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 ||
           dib == 124;
}

struct Entry {
    Signature signature;
    bool (*carries)(std::string_view head, Match match);
};

// In the order the formats are tried.
const Entry TABLE[] = {
    {{Format::jpeg, "JPEG", ".jpg", "jpeg"}, is_jpeg},
    {{Format::png, "PNG", ".png", "png"}, is_png},
    {{Format::gif, "GIF", ".gif", "gif"}, is_gif},
    {{Format::webp, "WEBP", ".webp", "webp"}, is_webp},
    {{Format::avif, "AVIF", ".avif", "avif"}, is_avif},
    {{Format::bmp, "BMP", ".bmp", "bmp"}, is_bmp},
};

}  // namespace

std::optional<Signature> identify(std::string_view head, std::initializer_list<Format> accepted,
                                  Match match) {
    for (const Entry& entry : TABLE) {
        // An empty `accepted` skips each entry, so the result is nullopt.
        if (std::find(accepted.begin(), accepted.end(), entry.signature.format) == accepted.end())
            continue;
        if (entry.carries(head, match)) return entry.signature;
    }
    return std::nullopt;
}

}  // namespace vantorix::picture
