/*
 * Reads the command line into a Request, maps a file's extension to a Format and scales a side by
 * a percentage. parseArguments accepts exactly eight words in a fixed order, "-resize W% H% -q Q
 * -o output input", and fills the Request through the number parsers. The values are only parsed
 * here, not range-checked.
 */
#include "request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace convert {
namespace {

// from_chars must use the whole word, so "12x", " 12" and "+5" fail while "-5" parses. A number
// too large for int fails as out of range.
bool parseInteger(std::string_view word, int &value)
{
    if (word.empty()) {
        return false;
    }
    const char *first = word.data();
    const char *last = word.data() + word.size();
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}

bool parsePercent(std::string_view word, int &value)
{
    // A lone "%" is refused, so at least one character is left for parseInteger.
    if (word.size() < 2 || word.back() != '%') {
        return false;
    }
    return parseInteger(word.substr(0, word.size() - 1), value);
}

std::string lowerExtension(const std::string &path)
{
    // With no slash, npos + 1 wraps to 0 and the whole path is taken as the name.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    // A name such as ".png" has no extension; "photo." gives an empty one, which matches no
    // format.
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

bool parseArguments(std::span<const std::string_view> args, Request &request)
{
    // The program's own name is not among args: word 0 must be "-resize", 6 the output and 7 the
    // input.
    if (args.size() != 8 || args[0] != "-resize" || args[3] != "-q" || args[5] != "-o") {
        return false;
    }
    if (!parsePercent(args[1], request.widthPercent) ||
        !parsePercent(args[2], request.heightPercent) || !parseInteger(args[4], request.quality)) {
        return false;
    }
    request.output = std::string(args[6]);
    request.input = std::string(args[7]);
    return !request.output.empty() && !request.input.empty();
}

std::optional<Format> formatOfName(const std::string &path)
{
    const std::string extension = lowerExtension(path);
    if (extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "jfif") {
        return Format::Jpeg;
    }
    if (extension == "png") {
        return Format::Png;
    }
    if (extension == "gif") {
        return Format::Gif;
    }
    if (extension == "bmp") {
        return Format::Bmp;
    }
    if (extension == "webp") {
        return Format::Webp;
    }
    if (extension == "tif" || extension == "tiff") {
        return Format::Tiff;
    }
    if (extension == "avif") {
        return Format::Avif;
    }
    if (extension == "heic" || extension == "heif") {
        return Format::Heic;
    }
    return std::nullopt;
}

const char *nameOf(Format format)
{
    switch (format) {
    case Format::Jpeg:
        return "JPEG";
    case Format::Png:
        return "PNG";
    case Format::Gif:
        return "GIF";
    case Format::Bmp:
        return "BMP";
    case Format::Webp:
        return "WebP";
    case Format::Tiff:
        return "TIFF";
    case Format::Avif:
        return "AVIF";
    case Format::Heic:
        return "HEIC";
    }
    return "";
}

long long scaledSide(long long side, int percent)
{
    // llround rounds halves away from zero, so 101 pixels at 50 % gives 51. A side that would
    // round to 0, such as 1 pixel at 10 %, is kept at 1.
    const long long scaled = std::llround(static_cast<double>(side) * percent / 100.0);
    return std::max(1LL, scaled);
}

} // namespace convert
