#include "unread_kind.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace convert {
namespace {

struct Magic
{
    std::size_t offset;
    std::string_view bytes;
};

struct Kind
{
    const char *name; // with its article, as a report says it
    bool picture;     // a picture, rather than a document of another sort
    Magic first;
    Magic second; // empty: the first alone tells
};

using namespace std::string_view_literals;

// The formats people most often mistake for, or export instead of, the ones we read.
// Formats that share a container (HEIF's boxes, RIFF) are told apart by ftypBrands() and by
// their second magic here.
constexpr std::array kinds = {
    Kind{"a JPEG 2000 picture", true, {0, "\0\0\0\x0CjP  \r\n\x87\n"sv}, {}},
    Kind{"a JPEG 2000 picture", true, {0, "\xFF\x4F\xFF\x51"sv}, {}},
    Kind{"a JPEG XL picture", true, {0, "\0\0\0\x0CJXL \r\n\x87\n"sv}, {}},
    Kind{"a JPEG XL picture", true, {0, "\xFF\x0A"sv}, {}},
    Kind{"a Photoshop (PSD) picture", true, {0, "8BPS"sv}, {}},
    Kind{"an icon (ICO) file", true, {0, "\0\0\1\0"sv}, {}},
    Kind{"an OpenEXR picture", true, {0, "\x76\x2F\x31\x01"sv}, {}},
    Kind{"a QOI picture", true, {0, "qoif"sv}, {}},
    Kind{"a PDF document", false, {0, "%PDF-"sv}, {}},
    Kind{"a ZIP archive", false, {0, "PK\3\4"sv}, {}},
};

bool hasAt(std::span<const std::uint8_t> bytes, const Magic &magic)
{
    return bytes.size() >= magic.offset + magic.bytes.size() &&
           std::equal(magic.bytes.begin(), magic.bytes.end(), bytes.begin() + magic.offset,
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// What ftypKind() answers for HEIF (AVIF, HEIC): the converter reads those, so one that
// reaches here is too short for its brands to be read whole.
const char *const kCutShortHeif = "a HEIF picture cut short";

// HEIF's container (HEIC, AVIF) and MP4 start with an `ftyp` box whose brands name the codec.
const char *ftypKind(std::span<const std::uint8_t> bytes)
{
    if (!hasAt(bytes, {4, "ftyp"sv})) {
        return nullptr;
    }
    const std::size_t boxSize = (std::size_t(bytes[0]) << 24) | (std::size_t(bytes[1]) << 16) |
                                (std::size_t(bytes[2]) << 8) | std::size_t(bytes[3]);
    const std::size_t end = std::min({boxSize, bytes.size(), std::size_t(256)});
    // The major brand at 8, the minor version at 12, then the compatible brands.
    for (std::size_t at = 8; at + 4 <= end; at += at == 8 ? 8 : 4) {
        const std::string_view brand(reinterpret_cast<const char *>(bytes.data() + at), 4);
        for (const std::string_view heif : {"avif"sv, "avis"sv, "heic"sv, "heix"sv, "heim"sv,
                                            "heis"sv, "hevc"sv, "hevx"sv, "mif1"sv, "msf1"sv}) {
            if (brand == heif) {
                return kCutShortHeif;
            }
        }
    }
    return hasAt(bytes, {8, "crx "sv}) ? "a Canon raw (CR3) picture" : "a video or other MP4 file";
}

// Markup, after an optional byte-order mark and blanks: SVG is a drawing, other XML is not.
const char *markupKind(std::span<const std::uint8_t> bytes)
{
    const std::string_view head(reinterpret_cast<const char *>(bytes.data()),
                                std::min(bytes.size(), std::size_t(4096)));
    std::size_t from = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    from = head.find_first_not_of(" \t\r\n", from);
    if (from == std::string_view::npos || head[from] != '<') {
        return nullptr;
    }
    if (head.find("<svg", from) != std::string_view::npos) {
        return "an SVG drawing";
    }
    const std::string_view start = head.substr(from, 14);
    if (start.starts_with("<!DOCTYPE html") || start.starts_with("<!doctype html") ||
        start.starts_with("<html")) {
        return "a web page (HTML)";
    }
    return start.starts_with("<?xml") ? "an XML document" : nullptr;
}

// Text: no bytes but printable ones, blanks and the line ends in the first kilobytes. Bytes
// above 127 are allowed, for UTF-8 and the old code pages.
bool isText(std::span<const std::uint8_t> bytes)
{
    const auto head = bytes.first(std::min(bytes.size(), std::size_t(4096)));
    return std::all_of(head.begin(), head.end(), [](std::uint8_t byte) {
        return byte >= 0x20 ? byte != 0x7F
                            : byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f';
    });
}

} // namespace

std::string unreadKindCause(std::span<const std::uint8_t> bytes)
{
    const char *name = nullptr;
    bool picture = true;
    for (const Kind &kind : kinds) {
        if (hasAt(bytes, kind.first) && (kind.second.bytes.empty() || hasAt(bytes, kind.second))) {
            name = kind.name;
            picture = kind.picture;
            break;
        }
    }
    if (!name) {
        name = ftypKind(bytes);
        if (name == kCutShortHeif) {
            return "the picture data is incomplete";
        }
        picture = name && std::string_view(name).ends_with("picture");
    }
    if (!name) {
        name = markupKind(bytes);
        picture = name && std::string_view(name) == "an SVG drawing";
    }
    if (!name && isText(bytes)) {
        name = "text";
        picture = false;
    }
    const std::string list = std::string(readFormats) + " picture";
    if (!name) {
        return "not a " + list;
    }
    if (picture) {
        return "it is " + std::string(name) + ", which this converter does not read";
    }
    return "it is " + std::string(name) + ", not a " + list;
}

} // namespace convert
