#pragma once

#include <cstdint>
#include <span>
#include <string>

// What an input is when it is none of the formats the converter reads: told by its first
// bytes, so that the report can name it rather than call it damaged or blame the output.
namespace convert {

// The formats the converter reads, as a report lists them.
inline constexpr const char *readFormats = "JPEG, PNG, GIF, BMP, WebP, TIFF or AVIF";

// The cause a report gives for an input of no format the converter reads, such as "it is a
// WebP picture, which this converter does not read", or "not a JPEG, PNG, GIF or BMP
// picture" when nothing is recognised.
std::string unreadKindCause(std::span<const std::uint8_t> bytes);

} // namespace convert
