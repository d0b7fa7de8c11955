#pragma once

#include <span>
#include <string>
#include <string_view>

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

// Result size for a source side and a percentage: round(side * percent / 100), at least 1.
long long scaledSide(long long side, int percent);

// Converts one picture. Returns an empty string on success, otherwise one line that names
// the file and the cause. The output appears complete or not at all.
std::string run(const Request &request);

// Keeps the codecs' last warning, which explains some failures better than the error itself.
void noteWarning(const char *message);

// Installs handlers so that an interrupted run removes its unfinished temporary file.
void installInterruptCleanup();

} // namespace convert
