#pragma once

#include <cstdint>
#include <span>
#include <string>

// Reads what the containers of WebP (RIFF chunks), TIFF (image file directories) and HEIF
// and AVIF (ISO boxes) declare, before any decoder sees them: the size that bounds the
// decoder's work and memory, and what the encoder must keep (lossless or lossy, compression,
// pages). The compressed data inside is left to the decoders, which fail on damage.
namespace container {

enum class Kind { Webp, Tiff, Heif };

// Which of the three the first bytes name, if any.
bool looksLike(Kind kind, std::span<const std::uint8_t> data);

struct Info
{
    long long width = 0; // the picture; WebP: the canvas; TIFF: the first page
    long long height = 0;
    long long frames = 1;      // WebP: frames of an animation; TIFF: pages
    long long totalPixels = 0; // over all frames or pages as stored
    bool alpha = false;        // WebP, TIFF: declared; HEIF: an alpha plane goes with some picture
    // WebP
    bool lossless = false; // every picture in it is VP8L
    bool animated = false;
    // TIFF
    int compression = 1; // tag 259 of the first page: 1 none, 5 LZW, 7 JPEG, 8 deflate
    int bitsPerSample = 8;
    int samplesPerPixel = 1;
    bool pagesAlike = true; // every page of the first's size, samples and bits
    bool bigTiff = false;
    // HEIF
    bool hevc = false;    // the primary picture is HEVC-coded (HEIC), not AV1 (AVIF)
    int bitDepth = 8;     // HEIF: bits per channel, as declared
    bool rotated = false; // HEIF: turned a quarter, so shown with width and height swapped
};

// Walks the container: every length within the file, the picture's size declared. Returns
// an empty string, or a short reason a user can read.
std::string read(Kind kind, std::span<const std::uint8_t> data, Info &info);

} // namespace container
