#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// The converter's command line. Needs no libvips, so that the program's own tests can check
// that what the batch builds is what the converter reads.
namespace convert {

// One conversion as the command line asks for it:
//   -resize P% P% -q Q -o OUTPUT INPUT
struct Request
{
    int widthPercent = 0;
    int heightPercent = 0;
    int quality = 0;
    std::string output;
    std::string input;
};

inline constexpr std::string_view kUsage =
    "usage: trovaline-convert -resize P% P% -q Q -o OUTPUT INPUT";

// Reads the arguments that follow the program name. Anything but the one form is refused.
bool parseArguments(std::span<const std::string_view> args, Request &request);

// Avif and Heic share one container (HEIF); they differ in the codec of the pictures in it.
enum class Format { Jpeg, Png, Gif, Bmp, Webp, Tiff, Avif, Heic };

// The format's name in a report: "WebP", "TIFF", "AVIF"...
const char *nameOf(Format format);

// The output format named by a path's extension, in any letter case.
std::optional<Format> formatOfName(const std::string &path);

// Result size for a source side and a percentage: round(side * percent / 100), at least 1.
long long scaledSide(long long side, int percent);

} // namespace convert
